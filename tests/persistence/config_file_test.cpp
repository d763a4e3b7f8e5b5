/*
 * Tests the exported Fg_saveConfig and Fg_loadConfig of an applet that FileAppletTest opens,
 * reading parameters and registers through the fixture's get, set, curve and reg helpers. The
 * ConfigFile helpers take the parameter records from the master's registry, split saved text into
 * its port sections, and swap single lines to build altered files. They also snapshot every saved
 * value and every named register, so a load can be compared with the state that was saved. The
 * tests cover file layout and number format, files refused whole, missing or malformed keys,
 * locale, permissions and file replacement, values reported through Fg_getLoadConfigRefused, and
 * loads made while a DMA runs.
 */
#include <dlfcn.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/std_master.h"
#include "file_fixture.h"
#include "parameters/parameter_registry.h"
#include "persistence/config_file.h"
#include "velmora_knee_lut.h"

namespace {

namespace fs = std::filesystem;
// Number of points on each knee LUT curve line, both the ones identityLine writes and the ones the
// tests compare.
constexpr int kPoints = KNEE_LUT_POINTS;

// Each entry of the register list expands to its name when its direction is 1 and to nullptr
// otherwise, so the array keeps one slot per entry and registers() skips the null ones.
const char* const kWriteRegisters[] = {
#define PLEXA_REGISTER(index, name, width, powerUp, direction) \
  (direction) == 1 ? name : nullptr,
#include "plexa_registers.def"
#undef PLEXA_REGISTER
};

class ConfigFile : public FileAppletTest {
 protected:
  Fg_StdMaster* master() { return static_cast<Fg_StdMaster*>(fg->appletHandle); }
  // The registry's map is keyed by id, so loops over it run in ascending id order, and
  // SavedRightAfterEntry relies on that order.
  const std::map<int32_t, std::unique_ptr<VekParameter>>& records() {
    return master()->getRegistry()->all();
  }

  int save(const std::string& name) { return x().Fg_saveConfig(fg, name.c_str()); }
  int load(const std::string& name) { return x().Fg_loadConfig(fg, name.c_str()); }

  // Always writes saved.mcf in the fixture folder, replacing the previous one, and later tests
  // load that name after calling this; EXPECT rather than ASSERT lets the file still be read after
  // a failed save.
  std::string savedText() {
    const std::string name = path("saved.mcf");
    EXPECT_EQ(save(name), 0);
    return read(name);
  }

  // The lines of one port section, without the section line.
  static std::vector<std::string> sectionLines(const std::string& text, unsigned port) {
    // The marker includes both newlines, so the section name must stand on a line of its own, and
    // lines are gathered up to the first empty line; for "\n[Port A]\nA=1;\nB=2;\n\n[Port B]" the
    // result is {"A=1;", "B=2;"}.
    const std::string marker = port == 0 ? "\n[Port A]\n" : "\n[Port B]\n";
    size_t pos = text.find(marker);
    std::vector<std::string> lines;
    if (pos == std::string::npos) return lines;
    pos += marker.size();
    while (pos < text.size() && text[pos] != '\n') {
      const size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }
  // Returns the whole line when it holds no '='.
  static std::string keyOf(const std::string& line) { return line.substr(0, line.find('=')); }

  // `text` with the first line that begins with `prefix` replaced (or dropped when empty).
  static std::string replaceLine(std::string text, const std::string& prefix,
                                 const std::string& line, size_t from = 0) {
    // Searching for a newline plus the prefix matches only at the start of a line and never in the
    // first line; from lets a caller begin at a port section. For "x\nA=1;\nB=2;\n" with prefix
    // "A=", pos is 1 and end is 6, so the five characters "A=1;\n" are replaced. Without a match
    // the text comes back unchanged.
    const size_t pos = text.find('\n' + prefix, from);
    if (pos == std::string::npos) return text;
    const size_t end = text.find('\n', pos + 1);
    text.replace(pos + 1, end - pos, line.empty() ? "" : line + "\n");
    return text;
  }


  // Every value that the file of a port holds, as the exports read it.
  std::map<std::string, std::string> savedValues() {
    // Keys are the FG name plus " A" or " B"; doubles use %.17g so that a change in the last bit
    // shows, and every custom record of a port reads the same curve(port).
    std::map<std::string, std::string> out;
    for (unsigned port : {0u, 1u})
      for (const auto& [id, r] : records()) {
        if (r->saveToConfig[port] != 1) continue;
        const std::string key = r->fgName + (port ? " B" : " A");
        switch (r->type) {
          case PARAM_INT32:
          case PARAM_ENUM: out[key] = std::to_string(get(id, port)); break;
          case PARAM_DOUBLE: {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", getDouble(id, port));
            out[key] = text;
            break;
          }
          case PARAM_STRING: out[key] = "'" + getString(id, port) + "'"; break;
          case PARAM_CUSTOM: {
            std::string text;
            char point[40];
            for (double v : curve(port)) {
              std::snprintf(point, sizeof point, "%.17g ", v);
              text += point;
            }
            out[key] = text;
            break;
          }
          default: break;
        }
      }
    return out;
  }

  std::map<std::string, uint64_t> registers() {
    std::map<std::string, uint64_t> out;
    for (const char* name : kWriteRegisters)
      if (name) out[name] = reg(name);
    return out;
  }
};

std::string identityLine(const std::string& key) {
  std::string line = key + "=";
  char point[32];
  for (int i = 0; i < kPoints; ++i) {
    // Point i is i/1024 with twelve decimals: 1/1024 gives 0.000976562500, and the first text
    // starting with 0.5000 is point 512, which later tests swap out.
    std::snprintf(point, sizeof point, "%s%0.12f", i ? ", " : "", i / 1024.0);
    line += point;
  }
  return line + ";";
}

TEST_F(ConfigFile, SavedRightAfterEntry) {
  const std::string text = savedText();
  // find plus 9 keeps "[Port A]\n" itself, so the header is compared byte for byte with the one a
  // freshly opened applet writes.
  EXPECT_EQ(text.substr(0, text.find("[Port A]") + 9),
            "[Kamerasektion]\n\nConfigFileVersion=2.0;\n"
            "Hersteller='Vozirod-OzevazAzad';\nTyp='Velmora';\nVersion='1.2';\n"
            "LoadAppletId=172032064;\nAktivePort=0;\n\n[Port A]\n");
  for (unsigned port : {0u, 1u}) {
    SCOPED_TRACE(port);
    // One line per saved parameter, in ascending id, keyed by the FG name; a custom parameter
    // writes its own lines (numbered keys) in the place of its id.
    std::vector<int> expectedIds, ids;
    for (const auto& [id, r] : records())
      if (r->saveToConfig[port] == 1 && r->type != PARAM_DIRECT_REGISTER) expectedIds.push_back(id);
    const std::vector<std::string> lines = sectionLines(text, port);
    for (const std::string& line : lines) {
      std::string key = keyOf(line);
      const VekParameter* r = nullptr;
      for (const auto& [id, rec] : records())
        if (rec->fgName == key) r = rec.get();
      if (!r) {
        while (!key.empty() && std::isdigit(static_cast<unsigned char>(key.back()))) key.pop_back();
        for (const auto& [id, rec] : records())
          if (rec->fgName == key && rec->type == PARAM_CUSTOM) r = rec.get();
      }
      ASSERT_NE(r, nullptr) << line.substr(0, 40);
      // Consecutive lines of one record count once, so ids equals expectedIds only if each
      // record's lines are grouped and the records come in ascending id order.
      if (ids.empty() || ids.back() != r->id) ids.push_back(r->id);
    }
    // A custom parameter whose section writes no lines leaves no trace.
    std::erase_if(expectedIds, [&](int id) {
      // The knee LUT is never dropped here, so its lines must be present.
      return records().at(id)->type == PARAM_CUSTOM && id != FG_KNEE_LUT &&
             std::find(ids.begin(), ids.end(), id) == ids.end();
    });
    EXPECT_EQ(ids, expectedIds);
    auto line = [&](const std::string& key) {
      for (const std::string& l : lines)
        if (keyOf(l) == key) return l;
      return std::string("(none)");
    };
    EXPECT_EQ(line("FG_WIDTH"), "FG_WIDTH=1024;");
    EXPECT_EQ(line("FG_KNEE_LUT_FILE"), "FG_KNEE_LUT_FILE=' ';");
    EXPECT_EQ(line("FG_KNEE_LUT_SCALE"), "FG_KNEE_LUT_SCALE=1;");
    EXPECT_EQ(line("FG_KNEE_LUT_OFFSET"), "FG_KNEE_LUT_OFFSET=0;");
    EXPECT_EQ(line("FG_KNEE_LUT_INVERT"), "FG_KNEE_LUT_INVERT=0;");
    EXPECT_EQ(line("FG_KNEE_LUT0"), identityLine("FG_KNEE_LUT0"));
    EXPECT_EQ(line("FG_KNEE_LUT_SAVE_LOAD_FILE"), "(none)") << "the action is not saved";
  }
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
}

TEST_F(ConfigFile, DoublesAreWrittenWithTwelveSignificantDigits) {
  struct Case {
    int id;
    double value;
    const char* text;
  } cases[] = {{FG_KNEE_LUT_SCALE, 0.1, "0.1"},
               {FG_KNEE_LUT_SCALE, 2.5, "2.5"},
               {FG_KNEE_LUT_SCALE, 65536.0, "65536"},
               {FG_KNEE_LUT_SCALE, -0.000125, "-0.000125"},
               {FG_KNEE_LUT_OFFSET, 1.0 / 3.0, "0.333333333333"},
               {FG_SCALINGFACTOR_RED, 4095.99951171875, "4095.99951172"}};
  // Each value goes to port 1, is saved, and must appear exactly once among the Port B lines; 1/3
  // gives 0.333333333333, 4095.99951171875 rounds to 4095.99951172 at twelve significant digits,
  // and 65536 gets no decimal point.
  for (const Case& c : cases) {
    ASSERT_EQ(setDouble(c.id, c.value, 1), 0);
    const std::vector<std::string> lines = sectionLines(savedText(), 1);
    const std::string key = records().at(c.id)->fgName;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), key + "=" + c.text + ";"), 1) << key << " " << c.text;
  }
}

// Every saved parameter of both ports is moved off its default, saved, and loaded into a
// freshly opened applet: values, the file and the registers come back the same.
TEST_F(ConfigFile, RoundTripRestoresEveryParameterAndRegister) {
  int changed = 0;
  for (unsigned port : {0u, 1u})
    for (const auto& [id, r] : records()) {
      // Only records that are saved for the port and whose access carries bit 2 are touched; for
      // each one, candidates are tried in order until one differs from the current value and is
      // accepted.
      if (r->saveToConfig[port] != 1 || !(r->access[port] & 2)) continue;
      bool done = false;
      switch (r->type) {
        case PARAM_INT32: {
          const IntLimits& l = *r->intLimits;
          const int32_t now = get(id, port), step = l.step[port] > 0 ? l.step[port] : 1;
          // The candidates are min + step, max lowered by max % step, and then min; with min 0,
          // max 1023 and step 4 that gives 4, 1020 and 0.
          for (int32_t v : {l.min[port] + step, l.max[port] - l.max[port] % step, l.min[port]})
            if (!done && v != now) done = set(id, v, port) == 0;
          break;
        }
        case PARAM_ENUM: {
          const int32_t now = get(id, port);
          for (const auto& e : r->enumInfo->entries[port])
            if (!done && e.value != now) done = set(id, e.value, port) == 0;
          break;
        }
        case PARAM_DOUBLE: {
          const DoubleLimits& l = *r->doubleLimits;
          const double lo = l.min[port], hi = l.max[port], now = getDouble(id, port);
          // The order is midpoint, lower quarter, hi, then lo: for lo 0 and hi 4 that is 2, 1, 4,
          // 0.
          for (double v : {(lo + hi) / 2, lo + (hi - lo) / 4, hi, lo})
            if (!done && v != now) done = setDouble(id, v, port) == 0;
          break;
        }
        case PARAM_STRING:
          if (id == FG_KNEE_LUT_FILE) done = setString(id, port ? "b.lut" : "a.lut", port) == 0;
          break;
        case PARAM_CUSTOM: {
          std::vector<double> points(kPoints);
          // Points cycle through 0, 0.125, 0.25, 0.375 and 0.5, shifted by the port, so the two
          // ports get different curves.
          for (int i = 0; i < kPoints; ++i) points[i] = ((i + port) % 5) / 8.0;
          done = setCurve(port, 0, points) == 0;
          break;
        }
        default: break;
      }
      changed += done;
      // Records with ids from 12100 to 13030 must take a new value; other records may refuse every
      // candidate.
      EXPECT_TRUE(done || id < 12100 || id > 13030) << r->fgName << " port " << port;
    }
  EXPECT_GE(changed, 2 * 9) << "at least the knee LUT parameters of both ports";
  // Makes port 1 active, so the saved file carries it and the reload must bring it back.
  ASSERT_EQ(set(FG_PORT, 1), 0);

  const std::map<std::string, std::string> values = savedValues();
  const std::string name = path("all.mcf");
  ASSERT_EQ(save(name), 0);
  const std::string text = read(name);
  // Registers shared by both ports hold whichever port wrote last, so the reference is this
  // applet after loading its own file.
  ASSERT_EQ(load(name), 0);
  EXPECT_EQ(savedValues(), values);
  const std::map<std::string, uint64_t> regs = registers();

  // The applet is fresh here; the two ASSERT_NE checks make sure the later equality comes from the
  // load and not from defaults that already match.
  open();
  ASSERT_NE(savedValues(), values) << "a fresh applet starts from its defaults";
  ASSERT_NE(registers(), regs);
  ASSERT_EQ(load(name), 0);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), 0);
  EXPECT_EQ(get(FG_PORT), 1);
  EXPECT_EQ(savedValues(), values);
  const std::map<std::string, uint64_t> loaded = registers();
  for (const auto& [reg, value] : regs) EXPECT_EQ(loaded.at(reg), value) << reg;
  // Saving the loaded state again must reproduce the file byte for byte.
  EXPECT_EQ(savedText(), text);
}

TEST_F(ConfigFile, RefusedFilesChangeNothing) {
  // The file is saved with width 512 while the applet is set back to 1024, so any case that
  // applied the file would show in FG_WIDTH.
  ASSERT_EQ(set(FG_WIDTH, 512, 0), 0);
  const std::string valid = savedText();
  ASSERT_EQ(set(FG_WIDTH, 1024, 0), 0);
  struct Case {
    const char* what;
    std::string name;
    std::string text;  // empty: no file written
  } cases[] = {
      {".MCF in capitals", "upper.MCF", valid},
      {"missing file", "missing.mcf", ""},
      {"wrong manufacturer", "maker.mcf", replaceLine(valid, "Hersteller=", "Hersteller='Other';")},
      {"no manufacturer", "nomaker.mcf", replaceLine(valid, "Hersteller=", "")},
      {"wrong applet name", "typ.mcf", replaceLine(valid, "Typ=", "Typ='Velmor';")},
      {"applet name with XXL", "xxl.mcf", replaceLine(valid, "Typ=", "Typ='VelmoraXXL';")},
      {"no applet name", "notyp.mcf", replaceLine(valid, "Typ=", "")},
      {"missing active port", "noport.mcf", replaceLine(valid, "AktivePort=", "")},
      {"active port 2", "port2.mcf", replaceLine(valid, "AktivePort=", "AktivePort=2;")},
      {"active port -1", "portm1.mcf", replaceLine(valid, "AktivePort=", "AktivePort=-1;")},
      {"active port not a number", "portx.mcf", replaceLine(valid, "AktivePort=", "AktivePort=one;")},
  };
  // Each case must fail with ERR_CONFIG_FILE, record it as the last error, write no register and
  // leave the width and the active port alone; the capital .MCF case holds the valid text, so only
  // its name is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty text means no file is written, so missing.mcf stays absent.
    if (!c.text.empty()) write(path(c.name), c.text);
    traceOn();
    EXPECT_EQ(load(path(c.name)), ERR_CONFIG_FILE);
    EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_CONFIG_FILE);
    EXPECT_TRUE(trace().empty()) << "no register written";
    EXPECT_EQ(get(FG_WIDTH, 0), 1024);
    EXPECT_EQ(get(FG_PORT), 0);
  }
  // A null name is refused the same way.
  EXPECT_EQ(x().Fg_loadConfig(fg, nullptr), ERR_CONFIG_FILE);
}

TEST_F(ConfigFile, NameRules) {
  // Saving refuses the capital extension before creating anything, and a missing folder or a null
  // name gives the same error.
  EXPECT_EQ(save(path("upper.MCF")), ERR_CONFIG_FILE_CREATE);
  EXPECT_FALSE(fs::exists(path("upper.MCF")));
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_CONFIG_FILE_CREATE);
  EXPECT_EQ(save(path("no/such/dir/cam.mcf")), ERR_CONFIG_FILE_CREATE);
  EXPECT_EQ(x().Fg_saveConfig(fg, nullptr), ERR_CONFIG_FILE_CREATE);
  ASSERT_EQ(set(FG_WIDTH, 512, 1), 0);
  // A name ending in .txt after .mcf is accepted for both save and load, and the load brings back
  // the 512 saved for port 1.
  ASSERT_EQ(save(path("cam.mcf.txt")), 0);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), 0);
  ASSERT_EQ(set(FG_WIDTH, 1024, 1), 0);
  ASSERT_EQ(load(path("cam.mcf.txt")), 0);
  EXPECT_EQ(get(FG_WIDTH, 1), 512);
}

TEST_F(ConfigFile, KeysMissingFromAPortSection) {
  ASSERT_EQ(set(FG_WIDTH, 512, 0), 0);
  ASSERT_EQ(set(FG_WIDTH, 256, 1), 0);
  ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 2.0, 1), 0);
  std::vector<double> half(kPoints, 0.5);
  // Before the reset the applet holds port A width 512, port B width 256, port B gamma 2 and a
  // flat 0.5 curve on port B.
  ASSERT_EQ(setCurve(1, 0, half), 0);
  const std::string text = savedText();
  const size_t portB = text.find("[Port B]");
  ASSERT_NE(portB, std::string::npos);
  ASSERT_EQ(set(FG_WIDTH, 1024, 0), 0);
  ASSERT_EQ(set(FG_WIDTH, 1024, 1), 0);
  ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 1.0, 1), 0);
  ASSERT_EQ(setCurve(1, 0, std::vector<double>(kPoints, 0.0)), 0);

  // Port B without the key keeps its value.
  write(path("nob.mcf"), replaceLine(text, "FG_WIDTH=", "", portB));
  ASSERT_EQ(load(path("nob.mcf")), 0);
  EXPECT_EQ(get(FG_WIDTH, 0), 512);
  EXPECT_EQ(get(FG_WIDTH, 1), 1024);

  // Port A without a key takes port B's.
  std::string noA = replaceLine(text, "FG_KNEE_LUT_GAMMA=", "");
  noA = replaceLine(noA, "FG_KNEE_LUT0=", "");
  ASSERT_GT(noA.find("FG_KNEE_LUT_GAMMA="), noA.find("[Port B]")) << "still one in port B";
  // The previous load set port B's gamma to 2 from the file; putting it back to 1 means the
  // expected 2.0 can only come from this load.
  ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 1.0, 1), 0);
  write(path("noa.mcf"), noA);
  ASSERT_EQ(load(path("noa.mcf")), 0);
  EXPECT_EQ(getDouble(FG_KNEE_LUT_GAMMA, 0), 2.0);
  EXPECT_EQ(getDouble(FG_KNEE_LUT_GAMMA, 1), 2.0);
  EXPECT_EQ(curve(0), half);
  EXPECT_EQ(curve(1), half);
}

TEST_F(ConfigFile, MalformedLinesAreSkipped) {
  const std::string text = savedText();
  ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 3.0, 0), 0);
  ASSERT_EQ(set(FG_WIDTH, 512, 0), 0);
  std::vector<double> half(kPoints, 0.5);
  ASSERT_EQ(setCurve(0, 0, half), 0);
  // The file holds the defaults, while the applet now holds gamma 3, width 512 and a flat 0.5
  // curve, which each malformed line must leave in place.
  std::string bad = replaceLine(text, "FG_KNEE_LUT_GAMMA=", "FG_KNEE_LUT_GAMMA=Error;");
  bad = replaceLine(bad, "FG_WIDTH=", "FG_WIDTH=12x;");
  // One point short: the curve is kept.
  const std::string line = identityLine("FG_KNEE_LUT0");
  // Cutting at the last comma drops the final point.
  bad = replaceLine(bad, "FG_KNEE_LUT0=", line.substr(0, line.rfind(',')) + ";");
  write(path("bad.mcf"), bad);
  // The load still succeeds: bad lines are skipped rather than failing the file.
  ASSERT_EQ(load(path("bad.mcf")), 0);
  // The first line of the key decides: one that is no number is skipped.
  EXPECT_EQ(getDouble(FG_KNEE_LUT_GAMMA, 0), 3.0);
  EXPECT_EQ(get(FG_WIDTH, 0), 512);
  EXPECT_EQ(curve(0), half);
}

TEST_F(ConfigFile, ActivePortOneRewritesPortB) {
  const std::string text = savedText();
  traceOn();
  // Loading the unmodified file gives the baseline count of knee LUT writes per port, taken from
  // the trace.
  ASSERT_EQ(load(path("saved.mcf")), 0);
  const size_t writesPortA = writesTo("AAKneeLutWrite").size();
  const size_t writesPortB = writesTo("ABKneeLutWrite").size();
  std::string one = replaceLine(text, "AktivePort=", "AktivePort=1;");
  one = replaceLine(one, "FG_PORT=", "FG_PORT=1;");
  // The second replacement starts at [Port B], so FG_PORT is set in both sections.
  one = replaceLine(one, "FG_PORT=", "FG_PORT=1;", one.find("[Port B]"));
  write(path("one.mcf"), one);
  traceOn();
  ASSERT_EQ(load(path("one.mcf")), 0);
  EXPECT_EQ(get(FG_PORT), 1);
  EXPECT_EQ(writesTo("ABKneeLutWrite").size(), writesPortB + 4096) << "one more whole table";
  EXPECT_EQ(writesTo("AAKneeLutWrite").size(), writesPortA - 4096);
}

TEST_F(ConfigFile, EmptyAndSpacedStringsComeBack) {
  // An empty string, a single blank (the default FG_KNEE_LUT_FILE, written as ' ') and a path with
  // blanks must each survive a save and a load.
  for (const std::string value : {"", " ", "dir with blanks/curve.lut"}) {
    ASSERT_EQ(setString(FG_KNEE_LUT_FILE, value, 1), 0);
    const std::string name = path("strings.mcf");
    ASSERT_EQ(save(name), 0);
    ASSERT_EQ(setString(FG_KNEE_LUT_FILE, "other.lut", 1), 0);
    ASSERT_EQ(load(name), 0);
    EXPECT_EQ(getString(FG_KNEE_LUT_FILE, 1), value);
  }
}

TEST_F(ConfigFile, LongStringsAreNotCut) {
  // The value is 404 characters long and must come back whole.
  const std::string value = std::string(400, 'd') + ".lut";
  ASSERT_EQ(setString(FG_KNEE_LUT_FILE, value, 0), 0);
  const std::string name = path("long.mcf");
  ASSERT_EQ(save(name), 0);
  ASSERT_EQ(setString(FG_KNEE_LUT_FILE, " ", 0), 0);
  ASSERT_EQ(load(name), 0);
  EXPECT_EQ(getString(FG_KNEE_LUT_FILE, 0), value);
}

TEST_F(ConfigFile, WindowsLineEndsAreRead) {
  ASSERT_EQ(set(FG_WIDTH, 512, 1), 0);
  std::string text = savedText();
  ASSERT_EQ(set(FG_WIDTH, 1024, 1), 0);
  std::string crlf;
  // Every newline becomes \r\n; the load must still read port B's width and its curve line, which
  // now ends in ";\r".
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write(path("crlf.mcf"), crlf);
  ASSERT_EQ(load(path("crlf.mcf")), 0);
  EXPECT_EQ(get(FG_WIDTH, 1), 512);
  EXPECT_EQ(curve(1), curve(0));
}

TEST_F(ConfigFile, LinkedPortsFromAFile) {
  ASSERT_EQ(set(FG_WIDTH, 512, 0), 0);
  ASSERT_EQ(set(FG_WIDTH, 256, 1), 0);
  std::string text = savedText();
  // Both replacements hit the first occurrence of their key, so the link and the camera type come
  // from the Port A lines.
  text = replaceLine(text, "FG_CAMPORT_CONFIG=", "FG_CAMPORT_CONFIG=1;");
  text = replaceLine(text, "FG_CAMERA_LINK_CAMTYP=", "FG_CAMERA_LINK_CAMTYP=210;");
  ASSERT_EQ(set(FG_WIDTH, 1024, 0), 0);
  ASSERT_EQ(set(FG_WIDTH, 1024, 1), 0);
  write(path("linked.mcf"), text);
  ASSERT_EQ(load(path("linked.mcf")), 0);
  EXPECT_TRUE(master()->getLinkedPorts());
  EXPECT_EQ(get(FG_CAMPORT_CONFIG), 1);
  EXPECT_EQ(get(FG_CAMERA_LINK_CAMTYP), 210);
  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(query(FG_PARAMETER_QUERY_MIN, FG_CAMERA_LINK_CAMTYP, port), 208) << port;
    EXPECT_EQ(query(FG_PARAMETER_QUERY_MAX, FG_CAMERA_LINK_CAMTYP, port), 212) << port;
  }
  // Port B's lines came after the link: they are refused, port A's values hold for both.
  EXPECT_EQ(get(FG_WIDTH, 0), 512);
  // 512 / 4 - 1 = 127 in both ports' width registers shows that port A's width reached port B too.
  EXPECT_EQ(reg("AAAreaWidth"), 512u / 4 - 1);
  EXPECT_EQ(reg("ABAreaWidth"), 512u / 4 - 1);
  EXPECT_EQ(set(FG_WIDTH, 128, 1), ERR_INVALID_PORT);
  // Saved again, the file links the ports again.
  open();
  ASSERT_EQ(load(path("linked.mcf")), 0);
  const std::string again = savedText();
  EXPECT_NE(again.find("FG_CAMPORT_CONFIG=1;"), std::string::npos);
}

TEST_F(ConfigFile, FailedSaveLeavesTheOldFile) {
  const std::string name = path("keep.mcf");
  write(name, "old contents\n");
  // The knee LUT lines alone are larger than the limit.
  expectFailedSaveKeepsOldFile(name, withFileSizeLimit(8192, [&] { return save(name); }));
}

// A host running under a locale with a decimal comma still gets "." in the file, and its
// locale is left as it was.
TEST_F(ConfigFile, CommaLocaleStillWritesPoints) {
  const fs::path locales = dir / "locales";
  fs::create_directories(locales);
  // A locale source whose decimal point is a comma and whose thousands separator is a point,
  // compiled by localedef into a folder that LOCPATH then points to.
  write((locales / "comma.src").string(),
        "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\n"
        "END LC_NUMERIC\n");
  const std::string command = "localedef -c -i '" + (locales / "comma.src").string() +
                              "' -f UTF-8 '" + (locales / "xx_XX.utf8").string() +
                              "' >/dev/null 2>&1";
  std::system(command.c_str());
  setenv("LOCPATH", locales.c_str(), 1);
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma = std::setlocale(LC_NUMERIC, "xx_XX.utf8");
  // If localedef is missing or the locale lacks the comma, the old locale and LOCPATH are restored
  // before the test is skipped.
  if (!comma || std::string(std::localeconv()->decimal_point) != ",") {
    std::setlocale(LC_NUMERIC, before.c_str());
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no locale with a decimal comma can be made here";
  }
  ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 2.5, 0), 0);
  const std::string text = savedText();
  ASSERT_EQ(setDouble(FG_KNEE_LUT_GAMMA, 1.0, 0), 0);
  ASSERT_EQ(load(path("saved.mcf")), 0);
  // The locale is read before it is restored, so the check shows that the save and the load left
  // the comma locale set.
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  const double gamma = getDouble(FG_KNEE_LUT_GAMMA, 0);
  std::setlocale(LC_NUMERIC, before.c_str());
  unsetenv("LOCPATH");
  EXPECT_EQ(numeric, "xx_XX.utf8");
  EXPECT_NE(text.find("FG_KNEE_LUT_GAMMA=2.5;"), std::string::npos);
  EXPECT_NE(text.find("FG_KNEE_LUT0=0.000000000000, 0.000976562500, "), std::string::npos);
  EXPECT_EQ(gamma, 2.5);
}

}  // namespace

namespace {

TEST_F(ConfigFile, SaveKeepsTheFilesPermissions) {
  const std::string name = path("kept.mcf");
  write(name, "old contents\n");
  // The mode is owner read and write plus group read (0640); the save must keep exactly these bits
  // while it replaces the contents.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(name, mode);
  ASSERT_EQ(save(name), 0);
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, mode);
  EXPECT_NE(read(name), "old contents\n");
}

TEST_F(ConfigFile, SaveRefusesAFileTheUserMayNotWrite) {
  // Root bypasses file permissions, so the refusal cannot be seen when running as root.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string name = path("readonly.mcf");
  write(name, "old contents\n");
  fs::permissions(name, fs::perms::owner_read);
  EXPECT_EQ(save(name), ERR_CONFIG_FILE_CREATE);
  EXPECT_EQ(read(name), "old contents\n");
}

// A FIFO, a device, a folder or a file above the size limits is refused at once with -5000:
// nothing blocks, nothing grows without bound, nothing is changed.
TEST_F(ConfigFile, FilesThatAreNotFilesOrTooLongAreRefusedAtOnce) {
  const std::string valid = savedText();
  // Reading a FIFO with no writer would block, /dev/zero never ends and a folder has no text; the
  // huge and long-line files exceed the two limits by a whole file and by one byte.
  ASSERT_EQ(::mkfifo(path("fifo.mcf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.mcf");
  fs::create_directory(dir / "folder.mcf");
  write(path("huge.mcf"), valid + std::string(velmora::kMaxTextFileBytes, '#'));
  write(path("longline.mcf"), valid + std::string(velmora::kMaxTextLineBytes + 1, '#') + "\n");
  ASSERT_EQ(set(FG_WIDTH, 512, 0), 0);
  for (const char* name : {"fifo.mcf", "zero.mcf", "folder.mcf", "huge.mcf", "longline.mcf"}) {
    traceOn();
    EXPECT_EQ(load(path(name)), ERR_CONFIG_FILE) << name;
    EXPECT_TRUE(trace().empty()) << name;
    EXPECT_EQ(get(FG_WIDTH, 0), 512) << name;
  }
  // Just below the limits is still a file.
  write(path("long.mcf"), valid + std::string(velmora::kMaxTextLineBytes - 1, '#') + "\n");
  EXPECT_EQ(load(path("long.mcf")), 0);
}

std::string refusedByLastLoad(const std::string& library, Fg_Struct* fg) {
  // RTLD_NOLOAD returns a handle only if the library is already loaded, and dlclose drops the
  // reference this call added.
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto refused = module ? reinterpret_cast<Fg_getLoadConfigRefused_t>(dlsym(module, "Fg_getLoadConfigRefused"))
                        : nullptr;
  if (module) dlclose(module);
  if (!refused) return "(no export)";
  unsigned int size = 0;
  // The call is made twice: a null buffer asks for the size, which counts the terminator that the
  // resize later drops. "(no export)" and "(failed)" never match a real report.
  if (refused(fg, nullptr, &size) != 0) return "(failed)";
  std::string text(size, '\0');
  if (refused(fg, text.data(), &size) != 0) return "(failed)";
  text.resize(size - 1);
  return text;
}

TEST_F(ConfigFile, ValuesTheParameterWouldRefuseStayOutAndAreReported) {
  const std::string valid = savedText();
  // Puts "nan,00" over the first six characters of point 512, so the line holds a point that is
  // not a number.
  const std::string nanCurve = [] {
    std::string line = identityLine("FG_KNEE_LUT0");
    return line.replace(line.find("0.5000"), 6, "nan,00");
  }();
  struct Case {
    const char* what;
    std::string line;       // replaces the port A line of its key
    const char* reported;   // the line of the report
  } cases[] = {
      {"active port outside 0 and 1", "FG_PORT=5;", "Port A FG_PORT=5"},
      {"negative width", "FG_WIDTH=-8;", "Port A FG_WIDTH=-8"},
      {"height 0", "FG_HEIGHT=0;", "Port A FG_HEIGHT=0"},
      {"width off its step", "FG_WIDTH=1023;", "Port A FG_WIDTH=1023"},
      {"gamma not a number", "FG_KNEE_LUT_GAMMA=nan;", "Port A FG_KNEE_LUT_GAMMA=nan"},
      {"gamma infinite", "FG_KNEE_LUT_GAMMA=inf;", "Port A FG_KNEE_LUT_GAMMA=inf"},
      {"a curve point not a number", nanCurve, "Port A FG_KNEE_LUT"},
  };
  const std::map<std::string, std::string> before = savedValues();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key keeps its '=' so the prefix cannot match a longer name that starts the same way, and
    // the search starts at [Port A].
    const std::string key = c.line.substr(0, c.line.find('=') + 1);
    write(path("bad.mcf"), replaceLine(valid, key, c.line, valid.find("[Port A]")));
    traceOn();
    // Each report line names the port and the line as it was read, while a curve is reported by
    // its name alone.
    ASSERT_EQ(load(path("bad.mcf")), 0) << "the rest of the file is applied";
    EXPECT_EQ(refusedByLastLoad(library()->path(), fg), std::string(c.reported) + "\n");
    EXPECT_EQ(savedValues(), before);
    // What is saved now loads again: nothing the load took can spoil a later file.
    ASSERT_EQ(save(path("again.mcf")), 0);
    EXPECT_EQ(load(path("again.mcf")), 0);
    EXPECT_EQ(refusedByLastLoad(library()->path(), fg), "");
  }
}

TEST_F(ConfigFile, ValuesWhoseLimitsFollowLaterKeysStillLoad) {
  // The second pass: a value refused against the limits of the moment is tried again once
  // the rest of the file is in.
  const std::map<std::string, std::string> before = savedValues();
  // Width 2048 and x offset 64 differ from the defaults, and the fresh applet is first checked to
  // be back at them, so the load alone must bring both values.
  ASSERT_EQ(set(FG_WIDTH, 2048, 0), 0);
  ASSERT_EQ(set(FG_XOFFSET, 64, 0), 0);
  const std::string name = path("all.mcf");
  ASSERT_EQ(save(name), 0);
  const std::map<std::string, std::string> saved = savedValues();
  open();
  ASSERT_EQ(savedValues(), before);
  ASSERT_EQ(load(name), 0);
  EXPECT_EQ(savedValues(), saved);
  EXPECT_EQ(refusedByLastLoad(library()->path(), fg), "");
}

TEST_F(ConfigFile, SaveWhereNoFileCanBeMadeBesideKeepsTheOldFileOnFailure) {
  // A name of the longest length a folder entry may have leaves no room for a temporary name
  // beside it, so the save is written over the file itself.
  const std::string base(NAME_MAX - 4, 'v');
  const std::string name = path(base + ".mcf");
  std::string old;
  // The old file is about 36000 bytes, far above the 1000-byte limit, so an old file cut at the
  // limit would show.
  for (int i = 0; old.size() < 36000; ++i) old += "line " + std::to_string(i) + "\n";
  write(name, old);
  EXPECT_EQ(withFileSizeLimit(1000, [&] { return save(name); }), ERR_CONFIG_FILE_CREATE);
  EXPECT_EQ(read(name), old) << "the old file whole, not cut at the limit";
  // Afterward the folder holds only the old file, with no temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  ASSERT_EQ(save(name), 0);
  EXPECT_EQ(read(name), savedText()) << "without a limit the file is replaced";
}

TEST_F(ConfigFile, SaveThroughADanglingLinkCreatesWhatItNames) {
  // The link's relative target resolves inside the folder, which does not yet contain target.mcf.
  fs::create_symlink("target.mcf", dir / "link.mcf");
  ASSERT_EQ(save(path("link.mcf")), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.mcf")) << "the link stays a link";
  EXPECT_EQ(read(path("target.mcf")), savedText());
}

// A file never changes a value under a running DMA that a host may not change then: the load
// is refused whole with -7090 and names the values that held it back. Values writable during
// acquisition, and values equal to the current ones, do not hold it back.
class ConfigWhileAcquiring : public ConfigFile {
 protected:
  // Stops any DMA a test left running before the base teardown, and resets memory[ch] so its
  // buffer is released only after the stop.
  void TearDown() override {
    for (unsigned ch : {0u, 1u})
      if (memory[ch]) {
        x().Fg_stopAcquireEx(fg, ch, memory[ch]->handle);
        memory[ch].reset();
      }
    ConfigFile::TearDown();
  }
  void acquire(unsigned ch) {
    // Allocates 1 << 20 bytes of DMA memory with the count 2 passed to DmaMemory, then starts
    // standard acquisition on channel ch.
    memory[ch] = std::make_unique<DmaMemory>(board, size_t{1} << 20, 2);
    ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, memory[ch]->handle), 0);
  }
  // The saved text of the applet as it is, with `lines` ("KEY=value;") put into a port section.
  std::string fileWith(unsigned port, const std::vector<std::string>& lines) {
    std::string text = savedText();
    // Each line replaces the first line with the same key at or after its port's section marker.
    for (const std::string& line : lines)
      text = replaceLine(text, line.substr(0, line.find('=') + 1), line,
                         text.find(port == 0 ? "[Port A]" : "[Port B]"));
    return text;
  }
  std::unique_ptr<DmaMemory> memory[2];
};

TEST_F(ConfigWhileAcquiring, AFileNarrowingTheWidthOfTheAcquiringPortChangesNothing) {
  write(path("narrow.mcf"), fileWith(0, {"FG_WIDTH=512;", "FG_HEIGHT=16;", "FG_KNEE_LUT_GAMMA=2;"}));
  acquire(0);
  const std::map<std::string, std::string> before = savedValues();
  const std::map<std::string, uint64_t> registersBefore = registers();
  traceOn();
  // Width and height may not change under the running DMA, so the whole load is refused, gamma
  // included, and the report lists both in file order.
  EXPECT_EQ(load(path("narrow.mcf")), ERR_ACQUISITION_ACTIVE);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_ACQUISITION_ACTIVE);
  EXPECT_TRUE(trace().empty()) << "no register written";
  EXPECT_EQ(savedValues(), before);
  EXPECT_EQ(registers(), registersBefore);
  EXPECT_EQ(refusedByLastLoad(library()->path(), fg), "Port A FG_WIDTH=512\nPort A FG_HEIGHT=16\n")
      << "the gamma may change while acquiring: it holds nothing back";

  // Once the port is idle the same file loads whole.
  ASSERT_EQ(x().Fg_stopAcquireEx(fg, 0, memory[0]->handle), 0);
  memory[0].reset();
  ASSERT_EQ(load(path("narrow.mcf")), 0);
  EXPECT_EQ(get(FG_WIDTH, 0), 512);
  EXPECT_EQ(get(FG_HEIGHT, 0), 16);
  EXPECT_EQ(getDouble(FG_KNEE_LUT_GAMMA, 0), 2.0);
  EXPECT_EQ(refusedByLastLoad(library()->path(), fg), "");
}

TEST_F(ConfigWhileAcquiring, ValuesWritableDuringAcquisitionOrUnchangedStillLoad) {
  struct Case {
    const char* what;
    unsigned acquiring;
    unsigned port;  // the section the lines go into
    std::vector<std::string> lines;
    int expected;
    int id;        // a parameter of that port afterwards
    double after;
  } cases[] = {
      {"only the knee LUT gamma", 0, 0, {"FG_KNEE_LUT_GAMMA=2.5;"}, 0, FG_KNEE_LUT_GAMMA, 2.5},
      {"the width it has already", 0, 0, {"FG_WIDTH=1024;", "FG_KNEE_LUT_GAMMA=0.5;"}, 0,
       FG_KNEE_LUT_GAMMA, 0.5},
      {"the width of the idle port", 1, 0, {"FG_WIDTH=512;"}, 0, FG_WIDTH, 512},
      {"the width of the acquiring port B", 1, 1, {"FG_WIDTH=512;", "FG_KNEE_LUT_GAMMA=2;"},
       ERR_ACQUISITION_ACTIVE, FG_KNEE_LUT_GAMMA, 1.0},
      {"a width one step narrower", 0, 0, {"FG_WIDTH=1020;"}, ERR_ACQUISITION_ACTIVE, FG_WIDTH,
       1024},
      {"the time-out", 0, 0, {"FG_TIMEOUT=7;"}, 0, FG_TIMEOUT, 7},
  };
  // Every case reopens the applet and starts acquisition on its own port, and the width of the
  // acquiring port must stay 1024 whatever the file holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    write(path("c.mcf"), fileWith(c.port, c.lines));
    acquire(c.acquiring);
    EXPECT_EQ(load(path("c.mcf")), c.expected);
    // get returns an integer that is compared as a double with after, so one field serves both
    // kinds of parameter.
    EXPECT_EQ(c.id == FG_KNEE_LUT_GAMMA ? getDouble(c.id, c.port) : get(c.id, c.port), c.after);
    EXPECT_EQ(get(FG_WIDTH, c.acquiring), 1024) << "the acquiring port's width stays";
    // Acquisition is stopped at the end of each case so the next case starts idle.
    x().Fg_stopAcquireEx(fg, c.acquiring, memory[c.acquiring]->handle);
    memory[c.acquiring].reset();
  }
}

TEST_F(ConfigWhileAcquiring, ACurveHeldByAcquisitionBlocksOnlyWhenItChanges) {
  // Global access 3 takes the "writable while acquiring" bit from every parameter, the knee
  // LUT curve included; its lines are compared with the ones the section writes.
  ASSERT_EQ(set(FG_GLOBAL_ACCESS, 3), 0);
  const std::string same = savedText();
  std::string otherCurve = identityLine("FG_KNEE_LUT0");
  // Point 512 changes from 0.5000 to 0.4000, and the other points stay as they are.
  otherCurve.replace(otherCurve.find("0.5000"), 6, "0.4000");
  const std::string changed = replaceLine(same, "FG_KNEE_LUT0=", otherCurve, same.find("[Port A]"));
  ASSERT_NE(changed, same);
  write(path("same.mcf"), same);
  write(path("changed.mcf"), changed);
  acquire(0);
  // The unchanged curve loads under the running DMA with nothing refused, while the changed one is
  // refused and the curve keeps its values.
  EXPECT_EQ(load(path("same.mcf")), 0);
  EXPECT_EQ(refusedByLastLoad(library()->path(), fg), "");
  const std::vector<double> before = curve(0);
  EXPECT_EQ(load(path("changed.mcf")), ERR_ACQUISITION_ACTIVE);
  EXPECT_EQ(refusedByLastLoad(library()->path(), fg), "Port A FG_KNEE_LUT\n");
  EXPECT_EQ(curve(0), before);
}

}  // namespace
