// The state writer and reader: byte order, and a reader that knows when it
// ran short.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/state_stream.h"

TEST(StateStream, ValuesAreLittleEndianBothWays) {
    StateWriter out;
    out.Byte(0x12);
    out.Word(0x3456);
    out.Long(0x789ABCDE);
    const uint8_t raw[2] = {0xF0, 0x0F};
    out.Bytes(raw, 2);
    // Values go low byte first: 0x3456 becomes 56 34 and 0x789ABCDE becomes DE BC 9A 78. Raw Bytes
    // keep their order.
    const std::vector<uint8_t> expected = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0xF0, 0x0F};
    ASSERT_EQ(out.bytes, expected);

    StateReader in(out.bytes.data(), out.bytes.size());
    EXPECT_EQ(in.Byte(), 0x12);
    EXPECT_EQ(in.Word(), 0x3456);
    EXPECT_EQ(in.Long(), 0x789ABCDEu);
    uint8_t back[2] = {};
    in.Bytes(back, 2);
    EXPECT_EQ(back[0], 0xF0);
    EXPECT_EQ(back[1], 0x0F);
    // Reading exactly to the end does not count as short.
    EXPECT_FALSE(in.Short());
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(StateStream, ReadingPastTheEndGivesZerosAndStaysShort) {
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    {
        StateReader in(data, 3);
        EXPECT_EQ(in.Word(), 0x2211);
        EXPECT_FALSE(in.Short());
        // With one byte left, Word fills the low byte and zeroes the high one. Short then stays
        // set, and Position stops at the end.
        EXPECT_EQ(in.Word(), 0x0033);  // half a value
        EXPECT_TRUE(in.Short());
        EXPECT_EQ(in.Byte(), 0);
        EXPECT_TRUE(in.Short());
        EXPECT_EQ(in.Position(), 3u);
    }
    {
        StateReader in(data, 3);
        uint8_t out[5] = {9, 9, 9, 9, 9};
        // Bytes copies the three bytes that exist and zeroes the rest of the destination,
        // overwriting the 9s.
        in.Bytes(out, 5);
        EXPECT_TRUE(in.Short());
        const uint8_t expected[5] = {0x11, 0x22, 0x33, 0, 0};
        EXPECT_EQ(0, std::memcmp(out, expected, 5));
        EXPECT_EQ(in.Remaining(), 0u);
    }
    {
        // A null, empty reader gives zero and is short at once.
        StateReader in(nullptr, 0);
        EXPECT_EQ(in.Long(), 0u);
        EXPECT_TRUE(in.Short());
    }
}
