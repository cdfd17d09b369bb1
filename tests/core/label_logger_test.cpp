// The label logger: what the processor reports, what the list keeps, and
// the "Addresses.log" written when the run ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu2a03.h"
#include "core/label_logger.h"
#include "tests/core/core_harness.h"
#include "tests/support/files.h"

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class LabelLoggerTest : public CoreTest {
protected:
    LabelLoggerTest() {
        Put(0x8000, {0x4C, 0x10, 0x80});        // JMP $8010
        Put(0x8010, {0x20, 0x00, 0xC0});        // JSR $C000
        Put(0xC000, {0xBD, 0x00, 0x90,          // LDA $9000,X
                     0xB9, 0x00, 0xA0,          // LDA $A000,Y
                     0xBD, 0xFF, 0xFF,          // LDA $FFFF,X: past $FFFF
                     0xBD, 0x00, 0x70,          // LDA $7000,X: below $8000
                     0x9D, 0x00, 0x90,          // STA $9000,X: a store
                     0xAD, 0x00, 0xB0,          // LDA $B000: not indexed
                     0x7D, 0x00, 0xB1,          // ADC $B100,X
                     0xBD, 0x20, 0xC0,          // LDA $C020,X: data first
                     0x6C, 0x00, 0x03});        // JMP ($0300) to $C020
        Put(0xC020, {0xB1, 0x10,                // LDA ($10),Y
                     0xD0, 0x00,                // BNE $C024
                     0x4C, 0x00, 0x04});        // JMP $0400: below $8000
    }

    // Boots, places the RAM part of the program and runs it for a while,
    // which goes round the loop several times.
    bool BootAndRun(bool labels) {
        if (!Boot()) return false;
        Ram(0x0300) = 0x20;
        Ram(0x0301) = 0xC0;
        Ram(0x0010) = 0x00;
        Ram(0x0011) = 0x91;
        const uint8_t back[] = {0x4C, 0x10, 0x80};  // JMP $8010
        for (int i = 0; i < 3; ++i) Ram(static_cast<uint16_t>(0x0400 + i)) = back[i];
        Cpu2A03::regX = 5;
        Cpu2A03::regY = 3;
        Cpu2A03::SetLabelHolder(labels ? 1 : 0);
        Run(2000 * kCycle);
        return true;
    }

    std::string LogFile() const { return t.dir.File("Addresses.log"); }
};

}  // namespace

TEST_F(LabelLoggerTest, WritesCodeAndDataLabelsOnceInTheOrderFirstSeen) {
    ASSERT_TRUE(BootAndRun(true));
    ASSERT_LT(Cpu2A03::regSp, 0xF9) << "the loop went round more than twice";
    EXPECT_FALSE(std::filesystem::exists(LogFile())) << "written only at the end of the run";
    t.machine.Shutdown();
    EXPECT_EQ(AsText(ReadFile(LogFile())),
              "Bank,Address,Type,Access,Name\r\n"
              "0000,8010,CODE,GLOBAL,\r\n"
              "0000,c000,CODE,GLOBAL,\r\n"
              "0000,9000,DATA,GLOBAL,\r\n"
              "0000,a000,DATA,GLOBAL,\r\n"
              "0000,b100,DATA,GLOBAL,\r\n"
              "0000,c020,DATA,GLOBAL,\r\n");
}

TEST_F(LabelLoggerTest, NothingIsWrittenWithTheSwitchOff) {
    ASSERT_TRUE(BootAndRun(false));
    t.machine.Shutdown();
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(LabelLoggerTest, AnEmptyListLeavesAnEarlierLogUntouched) {
    WriteFile(LogFile(), {'o', 'l', 'd'});
    Put(0x8000, {0x4C, 0x00, 0x04});  // JMP $0400, and there a loop on itself
    ASSERT_TRUE(Boot());
    const uint8_t loop[] = {0x4C, 0x00, 0x04};
    for (int i = 0; i < 3; ++i) Ram(static_cast<uint16_t>(0x0400 + i)) = loop[i];
    Cpu2A03::SetLabelHolder(1);
    Run(500 * kCycle);
    ASSERT_EQ(Cpu2A03::regPc, 0x0400);
    t.machine.Shutdown();
    EXPECT_EQ(AsText(ReadFile(LogFile())), "old");
}

TEST_F(LabelLoggerTest, AFileThatCannotBeCreatedIsSkipped) {
    std::filesystem::create_directory(LogFile());  // fopen of it fails
    ASSERT_TRUE(BootAndRun(true));
    t.machine.Shutdown();  // the nodes are still freed (the sanitizer build checks)
    EXPECT_TRUE(std::filesystem::is_directory(LogFile()));
}

TEST_F(LabelLoggerTest, SameAddressInTwoBanksGivesTwoLinesAndTheFirstTypeStays) {
    ASSERT_TRUE(Boot());
    RecordingBoard& b = InstallBoard();
    {
        LabelLogger logger;
        b.bank = 1;
        logger.Add(0xC000, 0);
        b.bank = 2;
        logger.Add(0xC000, 0);
        b.bank = 1;
        logger.Add(0xC000, 1);  // already held for bank 1
        logger.Add(0xC123, 1);
        logger.Add(0xC123, 0);  // first seen as data: stays data
        b.bank = 0x12;
        logger.Add(0xFFFF, 0);
    }
    EXPECT_EQ(AsText(ReadFile(LogFile())),
              "Bank,Address,Type,Access,Name\r\n"
              "0001,c000,CODE,GLOBAL,\r\n"
              "0002,c000,CODE,GLOBAL,\r\n"
              "0001,c123,DATA,GLOBAL,\r\n"
              "0012,ffff,CODE,GLOBAL,\r\n");
}

TEST_F(LabelLoggerTest, IndexedReadLogsItsBaseNotTheSum) {
    Put(0x8000, {0xBD, 0x00, 0x80,   // LDA $8000,X with X = 5
                 0xBE, 0xFB, 0xFF,   // LDX $FFFB,Y with Y = 4: $FFFF, still inside
                 0xBC, 0xFC, 0xFF}); // LDY $FFFC,X with X = $A0 from $FFFF: past $FFFF
    ASSERT_TRUE(Boot());
    RecordingBoard& b = InstallBoard();
    b.bank = 3;
    Cpu2A03::regX = 5;
    Cpu2A03::regY = 4;
    Cpu2A03::SetLabelHolder(1);
    Run(4 * kCycle);
    Run(4 * kCycle);
    Run(5 * kCycle);
    ASSERT_EQ(Cpu2A03::regPc, 0x8009);
    LabelNode* head = t.machine.o_labels->head;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->address, 0x8000);
    EXPECT_EQ(head->type, 1);
    EXPECT_EQ(head->bank, 3);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->address, 0xFFFB);
    EXPECT_EQ(head->next->next, nullptr) << "LDY $FFFC,X passes $FFFF";
}

TEST_F(LabelLoggerTest, BranchesReturnsAndInterruptEntriesRecordNothing) {
    Put(0x8000, {0xD0, 0x00,         // BNE $8002
                 0x00, 0x00});       // BRK to $A100
    Put(0xA100, {0x40});             // RTI to $8004
    Put(0x8004, {0x60});             // RTS to $C001 (pushed below)
    image.SetVectors(kNmi, kStart, 0xA100);
    ASSERT_TRUE(Boot());
    Cpu2A03::SetLabelHolder(1);
    Cpu2A03::regSp = 0xFB;
    Ram(0x01FC) = 0x00;  // RTS returns to $C001
    Ram(0x01FD) = 0xC0;
    Run(2 * kCycle);  // BNE
    Run(7 * kCycle);  // BRK
    Run(6 * kCycle);  // RTI
    Run(6 * kCycle);  // RTS
    ASSERT_EQ(Cpu2A03::regPc, 0xC001);
    Cpu2A03::SignalNmi();
    Run(1);
    ASSERT_EQ(Cpu2A03::regPc, kNmi);
    Cpu2A03::regP = 0x20;  // RTI brought back the I that BRK set
    Cpu2A03::RequestIrq();
    Run(1);
    ASSERT_EQ(Cpu2A03::regPc, 0xA100);
    EXPECT_EQ(t.machine.o_labels->head, nullptr);
}
