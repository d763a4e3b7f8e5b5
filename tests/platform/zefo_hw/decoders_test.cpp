// The register protocols that fill the knee tables and the shading memories.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "decoders.h"

namespace zefo_sim {
namespace {

class Decoder : public ::testing::Test {
 protected:
  // Writes as the board hands them over: the value after masking to the
  // register's width and the value the register held before.
  void write(DecodedRegister reg, uint64_t value) {
    uint64_t& held = held_[static_cast<int>(reg)];
    decoder.write(reg, value, held, memories);
    held = value;
  }
  void segment(uint32_t addr, int64_t start, int64_t end, uint64_t strobe) {
    write(DecodedRegister::LutStart, static_cast<uint64_t>(start) & 0xFFFF);
    write(DecodedRegister::LutEnd, static_cast<uint64_t>(end) & 0x3FFFF);
    write(DecodedRegister::LutAddr, addr);
    write(DecodedRegister::LutWrite, strobe);
  }
  void coefficientLine(const std::vector<uint16_t>& values) {
    for (uint16_t v : values) write(DecodedRegister::CoefData, v);
    for (uint64_t eol : {0, 0, 1, 1, 0, 0}) write(DecodedRegister::CoefEol, eol);
  }
  void pulseReset() {
    write(DecodedRegister::CoefReset, 1);
    write(DecodedRegister::CoefReset, 0);
  }

  PortDecoder decoder;
  PortMemories memories;
  uint64_t held_[16] = {};
};

TEST_F(Decoder, PowerUpTablesAreTheIdentityAndShadingIsNeutral) {
  for (const auto& table : memories.lut.tables) {
    EXPECT_EQ(table[0].start, 0);
    EXPECT_EQ(table[1023].start, 65472);
    EXPECT_EQ(table[1023].end, 65536);
  }
  EXPECT_EQ(memories.shading.offset[16383], 0);
  EXPECT_EQ(memories.shading.gain[0], 32768);
}

TEST_F(Decoder, KneeSegmentsGoToTheTablesTheStrobeNames) {
  // Grey: the same segment into all four tables, one strobe each.
  segment(5, 100, 200, 1);
  segment(5, 100, 200, 2);
  segment(5, 100, 200, 4);
  segment(5, 100, 200, 8);
  for (const auto& table : memories.lut.tables) {
    EXPECT_EQ(table[5].start, 100);
    EXPECT_EQ(table[5].end, 200);
  }
  // Colour: a different segment per table, no strobe of 8.
  segment(7, 1, 2, 1);
  segment(7, 3, 4, 2);
  segment(7, 5, 6, 4);
  EXPECT_EQ(memories.lut.tables[0][7].start, 1);
  EXPECT_EQ(memories.lut.tables[1][7].end, 4);
  EXPECT_EQ(memories.lut.tables[2][7].start, 5);
  EXPECT_EQ(memories.lut.tables[3][7].start, 7 * 64) << "table 4 untouched";
  // A strobe of several bits writes several tables at once; 0 writes none.
  const uint64_t before = memories.generation;
  segment(9, 11, 12, 0);
  EXPECT_EQ(memories.generation, before);
  EXPECT_EQ(memories.lut.tables[0][9].start, 9 * 64);
  segment(9, 11, 12, 0x5);
  EXPECT_EQ(memories.lut.tables[0][9].start, 11);
  EXPECT_EQ(memories.lut.tables[1][9].start, 9 * 64);
  EXPECT_EQ(memories.lut.tables[2][9].end, 12);
  EXPECT_GT(memories.generation, before);
}

TEST_F(Decoder, KneeEndIsAnEighteenBitSignedValue) {
  segment(1023, 65535, 65536, 1);
  EXPECT_EQ(memories.lut.tables[0][1023].end, 65536);
  segment(1023, 0, -1, 1);  // sign-extended -1 masked to 18 bits
  EXPECT_EQ(memories.lut.tables[0][1023].end, -1);
  segment(1023, 0, 131071, 1);
  EXPECT_EQ(memories.lut.tables[0][1023].end, 131071);
}

TEST_F(Decoder, CoefficientStreamFillsOffsetThenGainMemory) {
  pulseReset();
  write(DecodedRegister::CoefOffset, 1);
  coefficientLine({10, 11, 12, 13});
  coefficientLine({20, 21, 22, 23});  // every line rewrites the same memory line
  pulseReset();
  write(DecodedRegister::CoefOffset, 2);
  coefficientLine({30000, 31000, 32000, 33000});
  write(DecodedRegister::CoefOffset, 0);
  write(DecodedRegister::CoefData, 999);  // no memory selected
  pulseReset();

  EXPECT_EQ((std::vector<uint16_t>(memories.shading.offset.begin(), memories.shading.offset.begin() + 5)),
            (std::vector<uint16_t>{20, 21, 22, 23, 0}));
  EXPECT_EQ((std::vector<uint16_t>(memories.shading.gain.begin(), memories.shading.gain.begin() + 5)),
            (std::vector<uint16_t>{30000, 31000, 32000, 33000, 32768}));
}

TEST_F(Decoder, EndOfLineCountsOnlyTheRisingEdge) {
  write(DecodedRegister::CoefOffset, 1);
  write(DecodedRegister::CoefData, 1);
  write(DecodedRegister::CoefData, 2);
  write(DecodedRegister::CoefEol, 1);
  write(DecodedRegister::CoefData, 3);  // position 0 again
  write(DecodedRegister::CoefEol, 1);   // still high: no new line
  write(DecodedRegister::CoefData, 4);
  EXPECT_EQ(memories.shading.offset[0], 3);
  EXPECT_EQ(memories.shading.offset[1], 4);
}

TEST_F(Decoder, DataPastTheMemoryIsDropped) {
  write(DecodedRegister::CoefOffset, 2);
  std::vector<uint16_t> line(ShadingMemory::kCapacity + 10, 7);
  line[ShadingMemory::kCapacity - 1] = 9;
  coefficientLine(line);
  EXPECT_EQ(memories.shading.gain.size(), ShadingMemory::kCapacity);
  EXPECT_EQ(memories.shading.gain.back(), 9);
  // The next line starts at position 0 again.
  coefficientLine({5});
  EXPECT_EQ(memories.shading.gain[0], 5);
}

TEST_F(Decoder, ResetPowersUpMemoriesAndProtocol) {
  write(DecodedRegister::CoefOffset, 1);
  write(DecodedRegister::CoefData, 77);
  segment(3, 1, 2, 0xF);
  const uint64_t generation = memories.generation;
  decoder.reset(memories);
  EXPECT_GT(memories.generation, generation) << "a copy taken before must see the change";
  EXPECT_EQ(memories.shading.offset[0], 0);
  EXPECT_EQ(memories.lut.tables[2][3].start, 3 * 64);
  write(DecodedRegister::CoefData, 5);  // no memory selected after reset
  EXPECT_EQ(memories.shading.offset[0], 0);
}

TEST(DecoderRegisters, ClassifiesThePortSuffixes) {
  EXPECT_EQ(PortDecoder::classify("CoefData"), DecodedRegister::CoefData);
  EXPECT_EQ(PortDecoder::classify("KneeLutWrite"), DecodedRegister::LutWrite);
  EXPECT_EQ(PortDecoder::classify("AreaWidth"), DecodedRegister::None);
  EXPECT_EQ(PortDecoder::classify("CoefDataX"), DecodedRegister::None);
}

}  // namespace
}  // namespace zefo_sim
