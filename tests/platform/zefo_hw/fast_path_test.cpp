// The fused fast path against the stages one after the other, bit for bit,
// over random registers, memories and lines.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "stages/fast_path.h"
#include "stages/kernels.h"
#include "stages/stage_chain.h"

namespace zefo_sim {
namespace {

// Seed, and whether the vector units are used.
class FastPathMatchesStages : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {
 protected:
  void SetUp() override {
    if (kernels::useVectorUnits(std::get<1>(GetParam())) != std::get<1>(GetParam()))
      GTEST_SKIP() << "no vector units on this processor";
  }
  void TearDown() override { kernels::useVectorUnits(true); }
};

TEST(FastPathKneeTables, ATableThatDiffersFromTheOthersKeepsItsLane) {
  // Identity tables but one, which maps segment 100 (inputs 6400..6463) to
  // 60000: only its lane (pixel x uses table x % 4) shows it.
  for (bool vector : {false, true}) {
    if (kernels::useVectorUnits(vector) != vector) continue;
    for (unsigned differing = 0; differing <= KneeLutMemory::kTables; ++differing)
      for (uint64_t format : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "table " << differing << ", 16-bit " << format
                                        << ", vector units " << vector);
        PortRegisters r;
        r.areaWidth = 64;
        r.outputFormat = format;
        PortMemories m;
        for (unsigned t = 0; t < KneeLutMemory::kTables; ++t)
          for (unsigned i = 0; i < KneeLutMemory::kSegments; ++i)
            m.lut.tables[t][i] = {static_cast<int32_t>(i * 64), static_cast<int32_t>(i * 64 + 64)};
        if (differing < KneeLutMemory::kTables) m.lut.tables[differing][100] = {60000, 60000};
        const StageConfig config{r, m, LinkInfo{64, 16}};
        StageChain chain;
        chain.configure(config);
        FastPath fast;
        fast.configure(config);
        const std::vector<uint16_t> stream(64 + 2, 6410);
        std::vector<uint8_t> expected(fast.lineBytes(), 0xEE), actual(fast.lineBytes(), 0x11);
        chain.process(stream.data(), expected.data());
        fast.process(stream.data(), actual.data());
        ASSERT_EQ(actual, expected);
        for (unsigned x = 0; x < 64; ++x) {
          const uint16_t want = x % 4 == differing ? 60000 : 6410;
          const uint16_t got = format ? static_cast<uint16_t>(actual[2 * x] | (actual[2 * x + 1] << 8))
                                      : actual[x];
          EXPECT_EQ(got, format ? want : want >> 8) << "pixel " << x;
        }
      }
  }
  kernels::useVectorUnits(true);
}

TEST_P(FastPathMatchesStages, OnRandomSettings) {
  std::mt19937 rng(std::get<0>(GetParam()));
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const int depths[] = {8, 10, 12, 14, 16};

  for (int round = 0; round < 40; ++round) {
    PortRegisters r;
    const uint32_t lineLength = 4 * (1 + pick(600));
    r.areaWidth = pick(300);
    r.areaXPos = pick(4) == 0 ? pick(lineLength / 4 + 8) : 0;  // sometimes past the line
    r.outputFormat = pick(2);
    r.readOutTaps = pick(4);
    r.readOutDirection = pick(16);
    r.pixelOrder = pick(4) == 0 ? pick(256) : 0xE4;  // also orders that repeat a lane
    r.readOutMirror = pick(16);
    r.readOutSwap = pick(16);
    r.coefMultShift = pick(4);
    r.shadingSubEnable = pick(2);
    r.shadingMultEnable = pick(2);
    const int depth = depths[pick(5)];

    PortMemories m;
    for (auto& v : m.shading.offset) v = static_cast<uint16_t>(pick(3) == 0 ? pick(65536) : pick(2000));
    for (auto& v : m.shading.gain) v = static_cast<uint16_t>(pick(65536));
    const bool sameTables = pick(2);
    for (unsigned t = 0; t < KneeLutMemory::kTables; ++t)
      for (unsigned i = 0; i < KneeLutMemory::kSegments; ++i) {
        if (sameTables && t > 0) {
          m.lut.tables[t][i] = m.lut.tables[0][i];
          continue;
        }
        // Mostly curves, sometimes wild segments past both ends.
        const auto start = static_cast<int32_t>(pick(65536));
        const int32_t end = pick(8) == 0 ? static_cast<int32_t>(pick(262144)) - 131072 : start + static_cast<int32_t>(pick(200)) - 100;
        m.lut.tables[t][i] = {start, end};
      }

    const StageConfig config{r, m, LinkInfo{lineLength, depth}};
    StageChain chain;
    chain.configure(config);
    FastPath fast;
    fast.configure(config);

    std::vector<uint16_t> stream(lineLength + 2);  // read past the end by a word
    for (auto& s : stream) s = static_cast<uint16_t>(pick(65536));  // also bits above the depth
    std::vector<uint8_t> expected(fast.lineBytes(), 0xEE), actual(fast.lineBytes(), 0x11);
    chain.process(stream.data(), expected.data());
    fast.process(stream.data(), actual.data());
    ASSERT_EQ(actual, expected) << "round " << round << " line " << lineLength << " depth " << depth
                                << " taps " << r.readOutTaps << " order " << r.pixelOrder << " x "
                                << r.areaXPos << " sub " << r.shadingSubEnable << " mult "
                                << r.shadingMultEnable << " 16-bit " << r.outputFormat;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FastPathMatchesStages,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u), ::testing::Bool()));

}  // namespace
}  // namespace zefo_sim
