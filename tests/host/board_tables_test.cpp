// Decoding the knee table and the shading coefficients from register write traces.
#include <gtest/gtest.h>

#include <string>

#include "velmora_host/board_tables.h"
#include "velmora_host/errors.h"

namespace {

using velmora::host::TraceEntries;

// A grey download writes one segment to four memories; a colour one a segment per channel.
TraceEntries kneeDownload(const std::string& prefix, bool colour, int skipAddress = -1) {
  // One segment is emitted per knee point address from 0 to 1023: start, end and address registers
  // followed by the memory write strobes.
  TraceEntries t;
  for (int i = 0; i < 1024; ++i) {
    // skipAddress leaves one segment out, and the default of -1 matches no address.
    if (i == skipAddress) continue;
    if (!colour) {
      // Grey segment i spans i × 64 to (i + 1) × 64, so point 512 starts at 32768 and point 1024,
      // the end of the last segment, is 65536.
      t.push_back({prefix + "KneeLutStart", static_cast<uint64_t>(i * 64)});
      t.push_back({prefix + "KneeLutEnd", static_cast<uint64_t>((i + 1) * 64)});
      t.push_back({prefix + "KneeLutAddr", static_cast<uint64_t>(i)});
      // One write per memory mask 1, 2, 4 and 8, the same segment for all four.
      for (uint64_t m : {1, 2, 4, 8}) t.push_back({prefix + "KneeLutWrite", m});
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      // Colour channel c scales the bounds by c + 1: channel 2 ends segment 1023 at 1024 × 3 =
      // 3072, and channel 1 starts segment 10 at 10 × 2 = 20.
      t.push_back({prefix + "KneeLutStart", static_cast<uint64_t>(i * (c + 1))});
      t.push_back({prefix + "KneeLutEnd", static_cast<uint64_t>((i + 1) * (c + 1))});
      // The address is written once per segment, before channel 0, and the later channels reuse
      // it.
      if (c == 0) t.push_back({prefix + "KneeLutAddr", static_cast<uint64_t>(i)});
      // Channel c writes only its own memory, with mask 1, 2 or 4.
      t.push_back({prefix + "KneeLutWrite", uint64_t{1} << c});
    }
  }
  return t;
}

TEST(KneeTableDecode, GreyColourPortsAndGaps) {
  // Writes under the prefix "AB" decode for port 1, and those under "AA" for port 0, as the cases
  // below show.
  const auto grey = velmora::host::decodeKneeTable(kneeDownload("AB", false), 1);
  ASSERT_EQ(grey.size(), 1u);
  EXPECT_EQ(grey[0][0], 0u);
  EXPECT_EQ(grey[0][512], 32768u);
  EXPECT_EQ(grey[0][1024], 65536u);

  const auto colour = velmora::host::decodeKneeTable(kneeDownload("AA", true), 0);
  ASSERT_EQ(colour.size(), 3u);
  EXPECT_EQ(colour[2][1024], 3072u);
  EXPECT_EQ(colour[1][10], 20u);

  // Another port's writes, or a download with a segment missing, give no table.
  EXPECT_TRUE(velmora::host::decodeKneeTable(kneeDownload("AA", false), 1).empty());
  // With segment 700 missing, the whole download decodes to an empty result, not to a table with a
  // gap.
  EXPECT_TRUE(velmora::host::decodeKneeTable(kneeDownload("AA", false, 700), 0).empty());
}

TraceEntries shadingDownload(int shift, uint64_t offsetWord, uint64_t gainWord, int width,
                             bool complete = true) {
  // The download opens with the gain shift, followed by a reset pulse of 1 then 0.
  TraceEntries t{{"AACoefMultShift", static_cast<uint64_t>(shift)}, {"AACoefReset", 1},
                 {"AACoefReset", 0}};
  // Memory 1 receives the offset words and memory 2 the gain words.
  for (uint64_t memory : {1, 2}) {
    t.push_back({"AACoefOffset", memory});
    for (int line = 0; line < 2; ++line) {
      // Only the first line of each memory counts; the second repeats it.
      for (int x = 0; x < width; ++x)
        t.push_back({"AACoefData", memory == 1 ? offsetWord + line : gainWord + line});
      // Each line ends with the end-of-line register toggled 0, 0, 1, 1, 0, 0.
      for (uint64_t s : {0, 0, 1, 1, 0, 0}) t.push_back({"AACoefEol", s});
    }
  }
  // The closing write of offset 0 completes the download. Without it the decoder finds no complete
  // download.
  if (complete) t.push_back({"AACoefOffset", 0});
  return t;
}

TEST(ShadingDecode, LastCompleteDownloadWithItsShift) {
  // Two downloads are concatenated, and the decoder must report the later one: shift 2 and 4
  // pixels, not shift 0 and 8.
  TraceEntries t = shadingDownload(0, 0, 32768, 8);
  const TraceEntries second = shadingDownload(2, 65535, 16384, 4);
  t.insert(t.end(), second.begin(), second.end());
  velmora::host::ShadingCoefficients c;
  ASSERT_TRUE(velmora::host::decodeShadingDownload(t, 0, c));
  EXPECT_EQ(c.shift, 2);
  ASSERT_EQ(c.offsets.size(), 4u);
  ASSERT_EQ(c.gains.size(), 4u);
  // Offset word 65535 over full scale 65535 gives 1.0.
  EXPECT_DOUBLE_EQ(c.offsets[0], 1.0);
  EXPECT_DOUBLE_EQ(c.gains[3], 2.0);  // 16384 / (32768 >> 2)

  // The same trace asked for port 1 yields nothing, because all its writes carry port A's "AA"
  // prefix.
  EXPECT_FALSE(velmora::host::decodeShadingDownload(t, 1, c)) << "port A's writes only";
  EXPECT_FALSE(velmora::host::decodeShadingDownload(shadingDownload(0, 1, 1, 4, false), 0, c))
      << "a download that never closed";
}

TEST(ShadingDecode, GainWordsScaleWithTheShiftAndOffsetsWithFullScale) {
  // The gain memory holds 1.0 as 32768 >> shift; the offset memory 1.0 as 65535.
  struct Case {
    int shift;
    uint64_t offsetWord, gainWord;
    double offset, gain;
  } const cases[] = {
      {0, 0, 32768, 0.0, 1.0},           {0, 65535, 65535, 1.0, 65535.0 / 32768},
      {1, 1, 16384, 1.0 / 65535, 1.0},   {1, 32768, 65535, 32768.0 / 65535, 65535.0 / 16384},
      {2, 65534, 8192, 65534.0 / 65535, 1.0}, {2, 0, 1, 0.0, 1.0 / 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.shift << ", words " << c.offsetWord << ", "
                                    << c.gainWord);
    velmora::host::ShadingCoefficients decoded;
    ASSERT_TRUE(velmora::host::decodeShadingDownload(
        shadingDownload(c.shift, c.offsetWord, c.gainWord, 2), 0, decoded));
    EXPECT_EQ(decoded.shift, c.shift);
    ASSERT_EQ(decoded.gains.size(), 2u);
    EXPECT_DOUBLE_EQ(decoded.offsets[1], c.offset);
    EXPECT_DOUBLE_EQ(decoded.gains[1], c.gain);
  }
}

TEST(Plot, RefusesBadGeometry) {
  // writePlot throws HostError for 1, 10 with one series, and for 16, 16 with no series at all.
  EXPECT_THROW(velmora::host::writePlot("/tmp/never.png", 1, 10, {{{0.5}, 1.0}}),
               velmora::host::HostError);
  EXPECT_THROW(velmora::host::writePlot("/tmp/never.png", 16, 16, {}), velmora::host::HostError);
}

}  // namespace
