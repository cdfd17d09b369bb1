#include "platform/ending_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

// The claim both programs' handlers make: the first signal is the request,
// one within 50 ms of it the same request, any later one a second request;
// and the time that counts stays the first signal's.
TEST(EndingSignals, ASignalIsTheFirstTheSameRequestOrASecond) {
    constexpr int64_t kFirst = 7'000'000'000;
    struct Case {
        int64_t afterNs;  // from the first signal
        EndingClaim claim;
    };
    const Case cases[] = {
        {0, EndingClaim::kSameRequest},
        {1'000'000, EndingClaim::kSameRequest},
        {kSameSignalRequestNs - 1, EndingClaim::kSameRequest},
        {kSameSignalRequestNs, EndingClaim::kSecond},
        {kSameSignalRequestNs + 1, EndingClaim::kSecond},
        {60'000'000'000, EndingClaim::kSecond},
    };
    std::atomic<int64_t> firstAt{0};
    EXPECT_EQ(ClaimEndingRequest(&firstAt, kFirst), EndingClaim::kFirst);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.afterNs << " ns after the first");
        EXPECT_EQ(ClaimEndingRequest(&firstAt, kFirst + c.afterNs), c.claim);
        EXPECT_EQ(firstAt.load(), kFirst);
    }
}
