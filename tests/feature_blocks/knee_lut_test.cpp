/*
 * Checks the knee lookup table of an applet: per-channel curves, processing parameters such as
 * offset, scale, gamma, invert and colour factors, and their conversion into 1024 segments written
 * through each port's Start, End, Addr and Write registers. Changes to these inputs rewrite the
 * whole table. capture traces those writes and rebuilds, for each memory named by a Write value,
 * the segment starts plus the final end, so tests compare whole tables. A grey port fills memories
 * 1, 2, 4 and 8 alike; a colour port fills 1, 2 and 4, each with its own factor.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "applet_fixture.h"
#include "velmora_knee_lut.h"

namespace {

// 1024 segments give 1025 table entries, and the converted tables are checked against this count,
// so it must equal that entry count.
constexpr int kPoints = KNEE_LUT_POINTS;
constexpr uint64_t kEndMask = (1u << 18) - 1;  // AAKneeLutEnd is 18 bits wide

// The hardware table of each table memory as the register writes of one port left it:
// entry i is the start of segment i, entry 1024 the end of segment 1023.
struct Written {
  // Keyed by the value written to the Write register, which selects the memory (1, 2, 4 or 8 in
  // these tests).
  std::map<uint64_t, std::vector<int64_t>> memories;
  bool segmentsJoin = true;  // every segment's end is the next one's start
  size_t writes = 0;
};

class KneeLut : public AppletTest {
 protected:
  // Runs `action` and decodes the knee LUT writes it made on `port`.
  Written capture(unsigned port, const std::function<void()>& action) {
    // traceOn before the action makes the trace hold only the action's writes.
    traceOn();
    action();
    const std::string prefix = port == 0 ? "AA" : "AB";
    Written out;
    std::map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> segments;
    uint64_t start = 0, end = 0, addr = 0;
    for (const auto& [name, value] : trace()) {
      if (name.rfind(prefix + "KneeLut", 0) != 0) continue;
      ++out.writes;
      // 7 is the length of "KneeLut", so field is whatever follows the port prefix and that word.
      const std::string field = name.substr(prefix.size() + 7);
      // Start, End and Addr only latch values; a Write commits the latched start and end as the
      // next segment of the memory it names.
      if (field == "Start") start = value;
      else if (field == "End") end = value;
      else if (field == "Addr") addr = value;
      else if (field == "Write") {
        auto& list = segments[value];
        // Segments must arrive in address order, so the latched address equals the number of
        // segments already stored for that memory.
        EXPECT_EQ(addr, list.size()) << "segments in address order";
        list.emplace_back(start, end);
      }
    }
    for (auto& [memory, list] : segments) {
      std::vector<int64_t>& table = out.memories[memory];
      for (size_t i = 0; i < list.size(); ++i) {
        // Entry i is segment i's start, so 1024 segments give 1024 starts plus the final end
        // pushed after the loop.
        table.push_back(static_cast<int64_t>(list[i].first));
        // One end that differs from the next start anywhere clears segmentsJoin for the whole
        // capture.
        if (i + 1 < list.size() && list[i].second != list[i + 1].first) out.segmentsJoin = false;
      }
      if (!list.empty()) table.push_back(static_cast<int64_t>(list.back().second));
    }
    return out;
  }

  // Sets one channel's curve on a port; kind 3 and flag 0 match what a curve reads back with after
  // entry.
  int setCurve(unsigned port, uint32_t channel, std::vector<double>& points, int32_t kind = 3,
               uint8_t flag = 0) {
    KneeLutData data{};
    data.values = points.data();
    data.channel = channel;
    data.count = static_cast<uint32_t>(points.size());
    data.kind = kind;
    data.flag = flag;
    return x().Fg_setParameterWithType(fg, FG_KNEE_LUT, &data, port, FG_PARAM_TYPE_AUTO);
  }

  static std::vector<double> identity() {
    std::vector<double> v(kPoints);
    // i / 1024 runs from 0 to 1.0 over the points: the curve every channel holds after entry.
    for (int i = 0; i < kPoints; ++i) v[i] = i / 1024.0;
    return v;
  }

  // Makes a port colour the only way a host can: through a configuration file, whose values
  // are set without the enumeration check.
  void loadFormat(unsigned port, int format) {
    // The process id in the name keeps parallel test runs from sharing one file.
    const std::string name = std::filesystem::temp_directory_path() /
                             ("velmora_knee_" + std::to_string(getpid()) + ".mcf");
    std::ofstream(name) << "[Kamerasektion]\n\nConfigFileVersion=2.0;\n"
                           "Hersteller='Vozirod-OzevazAzad';\nTyp='Velmora';\nAktivePort=0;\n\n"
                        << (port == 0 ? "[Port A]\n" : "[Port B]\n") << "FG_FORMAT=" << format
                        << ";\n";
    ASSERT_EQ(x().Fg_loadConfig(fg, name.c_str()), 0);
    // The file is removed only when loading succeeded, since a failing ASSERT returns first.
    std::remove(name.c_str());
  }
};

TEST_F(KneeLut, ConvertedTablesOfTheProcessingCases) {
  // Each case calls open() and its setUp, then compares port A's converted table with entry(i).
  // Defaults give i * 64, so entry 1024 reaches 65536. An offset of 0.5 adds 32768 and saturates
  // from i = 512, where 512 * 64 + 32768 would be 65536.
  struct Case {
    const char* what;
    std::function<void()> setUp;  // run before the write that is captured
    std::function<int64_t(int)> entry;
  } cases[] = {
      {"defaults, 8-bit camera, 8-bit output", [] {},
       [](int i) -> int64_t { return i < 1024 ? i * 64 : 65536; }},
      {"gamma 0 keeps only full scale",
       [this] { ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 0.0), 0); },
       [](int i) -> int64_t { return i < 1024 ? 0 : 65536; }},
      {"invert: the first entry is the maximum, not the upper value",
       [this] { ASSERT_EQ(set(FG_KNEE_LUT_INVERT, FG_ON), 0); },
       [](int i) -> int64_t { return i == 0 ? 65535 : (1024 - i) * 64; }},
      {"negative gain clamps to black",
       [this] { ASSERT_EQ(setDouble(FG_KNEE_LUT_SCALE, -1.0), 0); },
       [](int) -> int64_t { return 0; }},
      {"negative gain with gamma: non-numbers end as 0, the last entry as -1",
       [this] {
         ASSERT_EQ(setDouble(FG_KNEE_LUT_SCALE, -1.0), 0);
         ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 0.3), 0);
       },
       [](int i) -> int64_t { return i < 1024 ? 0 : static_cast<int64_t>(kEndMask); }},
      {"offset saturates at the maximum",
       [this] { ASSERT_EQ(setDouble(FG_KNEE_LUT_OFFSET, 0.5), 0); },
       [](int i) -> int64_t { return i == 1024 ? 65536 : i < 512 ? i * 64 + 32768 : 65535; }},
      {"16-bit output of an 8-bit camera",
       [this] { ASSERT_EQ(set(FG_FORMAT, FG_GRAY16), 0); },
       [](int i) -> int64_t { return i == 1024 ? 256 : std::min(255, (2 * i + 4) / 8); }},
      {"12-bit pixel depth",
       [this] {
         // A 12-bit camera with 16-bit output gives i * 4, ending at 4096. An 8-bit camera with
         // 16-bit output gives min(255, (2i + 4) / 8) instead, for example 128 at i = 512.
         ASSERT_EQ(set(FG_CAMERA_LINK_CAMTYP, 12), 0);
         ASSERT_EQ(set(FG_FORMAT, FG_GRAY16), 0);
         ASSERT_EQ(get(FG_PIXELDEPTH), 12);
       },
       [](int i) -> int64_t { return i * 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    c.setUp();
    for (unsigned port : {0u, 1u}) {
      // Any knee LUT parameter rewrites the whole table of the port.
      const Written w = capture(port, [&] { ASSERT_EQ(set(FG_KNEE_LUT_INVERT, get(FG_KNEE_LUT_INVERT, port), port), 0); });
      // Port 1's rewrite must still succeed, but its table is not compared.
      if (port == 1) continue;  // the cases change port A only
      ASSERT_EQ(w.memories.count(1), 1u);
      const std::vector<int64_t>& table = w.memories.at(1);
      ASSERT_EQ(table.size(), static_cast<size_t>(kPoints));
      EXPECT_TRUE(w.segmentsJoin);
      int wrong = 0;
      // Reporting stops after five wrong entries so a broken table does not flood the log.
      for (int i = 0; i < kPoints && wrong < 5; ++i)
        if (table[i] != c.entry(i)) {
          ++wrong;
          ADD_FAILURE() << "entry " << i << " is " << table[i] << ", expected " << c.entry(i);
        }
    }
  }
}

// Port A is inverted and port B is not. B's table runs from 0 to 65536, and A's last written
// segment starts at (1024 - 1023) * 64 = 64.
TEST_F(KneeLut, PortBKeepsItsOwnProcessing) {
  ASSERT_EQ(set(FG_KNEE_LUT_INVERT, FG_ON, 0), 0);
  const Written b = capture(1, [&] { ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 1.0, 1), 0); });
  ASSERT_EQ(b.memories.count(1), 1u);
  EXPECT_EQ(b.memories.at(1)[0], 0);
  EXPECT_EQ(b.memories.at(1)[1024], 65536);
  EXPECT_EQ(reg("AAKneeLutStart"), 64u) << "port A's last segment is that of the inverted curve";
}

TEST_F(KneeLut, GreyPortWritesEachSegmentIntoFourMemories) {
  const Written w = capture(0, [&] { ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 1.0), 0); });
  // 1024 addresses of seven writes each, and all four memories receive the same table as memory 1.
  EXPECT_EQ(w.writes, 1024u * 7);
  ASSERT_EQ(w.memories.size(), 4u);
  for (uint64_t memory : {1u, 2u, 4u, 8u}) EXPECT_EQ(w.memories.at(memory), w.memories.at(1));
  // The writes of one address: start, end, address, then the four memories.
  traceOn();
  ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 1.0), 0);
  const auto t = trace();
  ASSERT_GE(t.size(), 14u);
  // Elements 7 to 13 are the second address: segment 1 of the identity curve runs from 64 to 128.
  const std::vector<std::pair<std::string, uint64_t>> second(t.begin() + 7, t.begin() + 14);
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"AAKneeLutStart", 64}, {"AAKneeLutEnd", 128}, {"AAKneeLutAddr", 1}, {"AAKneeLutWrite", 1},
      {"AAKneeLutWrite", 2},  {"AAKneeLutWrite", 4}, {"AAKneeLutWrite", 8}};
  EXPECT_EQ(second, expected);
}

TEST_F(KneeLut, ColourPortWritesThreeMemoriesWithTheirFactors) {
  loadFormat(0, FG_COL24);
  ASSERT_EQ(get(FG_FORMAT), FG_COL24);
  ASSERT_EQ(setDouble(FG_SCALINGFACTOR_GREEN, 0.5), 0);
  ASSERT_EQ(setDouble(FG_SCALINGFACTOR_RED, 1.0), 0);
  std::vector<double> blue(kPoints, 0.25);
  ASSERT_EQ(setCurve(0, 2, blue), 0);
  // Memory 2 carries the green factor 0.5 (512 * 32), memory 4 the blue curve 0.25 times factor 2,
  // and memory 1 the identity at factor 1.
  const Written w = capture(0, [&] { ASSERT_EQ(setDouble(FG_SCALINGFACTOR_BLUE, 2.0), 0); });
  EXPECT_EQ(w.writes, 1024u * 10) << "per address: three starts, ends and memories, one address";
  ASSERT_EQ(w.memories.size(), 3u);
  ASSERT_EQ(w.memories.count(8), 0u);
  EXPECT_TRUE(w.segmentsJoin);
  EXPECT_EQ(w.memories.at(1)[512], 512 * 64);
  EXPECT_EQ(w.memories.at(2)[512], 512 * 32);
  EXPECT_EQ(w.memories.at(4)[512], 32768) << "0.25 times the blue factor 2";
  // A grey port never applies the factors.
  const Written grey = capture(1, [&] { ASSERT_EQ(setDouble(FG_SCALINGFACTOR_RED, 0.5, 1), 0); });
  // Port B stays grey, so its red factor 0.5 leaves entry 512 at the identity 512 * 64.
  EXPECT_EQ(grey.memories.at(1)[512], 512 * 64);
}

TEST_F(KneeLut, OutputFormatAndDepthChangesRewriteTheTable) {
  // Each change, to output format, bit alignment or camera depth, rewrites all four memories of
  // grey port A.
  for (auto [id, value] : {std::pair{FG_FORMAT, FG_GRAY16}, std::pair{FG_BITALIGNMENT, 1},
                           std::pair{FG_CAMERA_LINK_CAMTYP, 10}}) {
    const Written w = capture(0, [&] { ASSERT_EQ(set(id, value), 0); });
    EXPECT_EQ(w.memories.size(), 4u) << id;
  }
}

TEST_F(KneeLut, CurveIsReadInTwoSteps) {
  for (uint32_t channel : {0u, 1u, 2u}) {
    // The first call, with values null, reports count, kind and flag and leaves the channel as it
    // was. The second call, with a buffer of that count, fills the points.
    KneeLutData data{};
    data.channel = channel;
    ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, 1, FG_PARAM_TYPE_AUTO), 0);
    EXPECT_EQ(data.values, nullptr);
    EXPECT_EQ(data.count, static_cast<uint32_t>(kPoints));
    EXPECT_EQ(data.channel, channel);
    EXPECT_EQ(data.kind, 3);
    EXPECT_EQ(data.flag, 0);
    std::vector<double> points(data.count, -1.0);
    data.values = points.data();
    ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, 1, FG_PARAM_TYPE_AUTO), 0);
    EXPECT_EQ(points, identity());
  }
}

TEST_F(KneeLut, SetCurveKeepsKindAndFlagAndDrivesTheTable) {
  std::vector<double> half(kPoints, 0.5);
  // A flat curve of 0.5 gives every entry 32768, half of 65536; kind 42 and flag 7 come back
  // unchanged.
  const Written w = capture(0, [&] { ASSERT_EQ(setCurve(0, 0, half, 42, 7), 0); });
  ASSERT_EQ(w.memories.count(1), 1u);
  for (int64_t e : w.memories.at(1)) ASSERT_EQ(e, 32768);
  KneeLutData data{};
  std::vector<double> back(kPoints);
  data.values = back.data();
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, 0, FG_PARAM_TYPE_AUTO), 0);
  EXPECT_EQ(back, half);
  EXPECT_EQ(data.kind, 42);
  EXPECT_EQ(data.flag, 7);
}

TEST_F(KneeLut, GreenCurveOfAGreyPortIsStoredButNotUsed) {
  std::vector<double> zero(kPoints, 0.0);
  // A grey port keeps its green curve for read-back while its table stays the identity, 512 * 64
  // at entry 512.
  const Written w = capture(0, [&] { ASSERT_EQ(setCurve(0, 1, zero), 0); });
  EXPECT_EQ(w.memories.at(1)[512], 512 * 64);
  KneeLutData data{};
  data.channel = 1;
  std::vector<double> back(kPoints, -1.0);
  data.values = back.data();
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, 0, FG_PARAM_TYPE_AUTO), 0);
  EXPECT_EQ(back, zero);
}

TEST_F(KneeLut, BadCurvesAreRefusedWithoutChange) {
  std::vector<double> short_(kPoints - 1, 0.0), long_(kPoints + 1, 0.0), full(kPoints, 0.0);
  traceOn();
  // One point too few or too many is out of range, and that error is also left as the last error
  // number.
  EXPECT_EQ(setCurve(0, 0, short_), ERR_OUT_OF_RANGE);
  EXPECT_EQ(setCurve(0, 0, long_), ERR_OUT_OF_RANGE);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_OUT_OF_RANGE);
  // Channel 3 and a null values pointer are invalid parameters. None of these refusals writes a
  // register or alters the channel 0 curve.
  EXPECT_EQ(setCurve(0, 3, full), ERR_INVALID_PARAMETER);
  KneeLutData nullValues{};
  nullValues.count = kPoints;
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_KNEE_LUT, &nullValues, 0, FG_PARAM_TYPE_AUTO),
            ERR_INVALID_PARAMETER);
  EXPECT_TRUE(trace().empty());
  KneeLutData data{};
  data.channel = 3;
  EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, 0, FG_PARAM_TYPE_AUTO),
            ERR_INVALID_PARAMETER);
  std::vector<double> back(kPoints);
  data = KneeLutData{};
  data.values = back.data();
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, 0, FG_PARAM_TYPE_AUTO), 0);
  EXPECT_EQ(back, identity());
}

TEST_F(KneeLut, LimitsAccessAndDefaults) {
  struct Case {
    int id;
    double min, max, def;
  } cases[] = {{FG_KNEE_LUT_OFFSET, -1.0, 1.0, 0.0},
               {FG_KNEE_LUT_SCALE, -65536.0, 65536.0, 1.0},
               {FG_KNEE_LUT_GAMMA, 0.0, 10.0, 1.0},
               {FG_SCALINGFACTOR_RED, 0.0, 4096.0, 1.0},
               {FG_SCALINGFACTOR_GREEN, 0.0, 4096.0, 1.0},
               {FG_SCALINGFACTOR_BLUE, 0.0, 4096.0, 1.0}};
  for (const Case& c : cases)
    for (unsigned port : {0u, 1u}) {
      double min = 0, max = 0;
      ASSERT_EQ(x().Fg_getParameterWithType(fg, static_cast<int>(FG_PARAMETER_QUERY_MIN | c.id), &min, port, 5), 0);
      ASSERT_EQ(x().Fg_getParameterWithType(fg, static_cast<int>(FG_PARAMETER_QUERY_MAX | c.id), &max, port, 5), 0);
      EXPECT_EQ(min, c.min) << c.id;
      EXPECT_EQ(max, c.max) << c.id;
      EXPECT_EQ(getDouble(c.id, port), c.def) << c.id;
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, c.id, port), 7) << c.id;
      // Twice the maximum plus one lies above each maximum here, since all of them are positive.
      EXPECT_EQ(setDouble(c.id, c.max * 2 + 1, port), ERR_OUT_OF_RANGE) << c.id;
    }
  // The save/load action reports access 6 and has no value to read; after entry the file name
  // reads back as a single space.
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_KNEE_LUT_SAVE_LOAD_FILE), 6);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_KNEE_LUT), 7);
  EXPECT_EQ(get(FG_KNEE_LUT_INVERT), FG_OFF);
  EXPECT_EQ(set(FG_KNEE_LUT_INVERT, 2), ERR_OUT_OF_RANGE);
  int result = 0;
  get(FG_KNEE_LUT_SAVE_LOAD_FILE, 0, &result);
  EXPECT_EQ(result, ERR_INVALID_PARAMETER) << "the action has no value to read";
  char name[512] = "unchanged";
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT_FILE, name, 0, FG_PARAM_TYPE_CHAR_PTR), 0);
  EXPECT_STREQ(name, " ");
}

TEST_F(KneeLut, FileNameLongerThan511CharactersIsRefused) {
  // Cut short, "..../victim.lut.orig" would name ".../victim.lut".
  const std::string fits(511, 'n'), tooLong(512, 'm');
  // 511 characters plus the terminator fill a 512-byte field exactly; one more is refused, and the
  // 511-character name stays.
  ASSERT_EQ(x().Fg_setParameterWithType(fg, FG_KNEE_LUT_FILE, fits.c_str(), 1, FG_PARAM_TYPE_CHAR_PTR), 0);
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_KNEE_LUT_FILE, tooLong.c_str(), 1, FG_PARAM_TYPE_CHAR_PTR),
            ERR_OUT_OF_RANGE);
  std::vector<char> back(1024, 'x');
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT_FILE, back.data(), 1, FG_PARAM_TYPE_CHAR_PTR), 0);
  EXPECT_EQ(std::string(back.data()), fits);
}

TEST_F(KneeLut, PortsOtherThanAAndBAreRefused) {
  double d = 0;
  // Ports 2 and 5 are refused for the double, curve and file-name reads and for a write.
  EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT_GAMMA, &d, 2, 5), ERR_INVALID_PORT);
  KneeLutData data{};
  EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, 2, FG_PARAM_TYPE_AUTO), ERR_INVALID_PORT);
  char name[512];
  EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT_FILE, name, 5, 6), ERR_INVALID_PORT);
  EXPECT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 1.0, 2), ERR_INVALID_PORT);
}

}  // namespace
