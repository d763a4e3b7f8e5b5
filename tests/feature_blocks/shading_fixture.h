// The applet with helpers for shading: managers through the exports and the coefficient
// downloads read back from the register write trace.
#pragma once

#include <string>
#include <vector>

#include "applet_fixture.h"

struct Download {
  bool seen = false;
  uint64_t shift = 0;
  std::vector<uint64_t> offsets;  // the words of the first line of the offset memory
  std::vector<uint64_t> gains;    // and of the gain memory
  int offsetLines = 0, gainLines = 0;
  bool linesAlike = true;  // every line of a memory carries the same words
};

class ShadingTest : public AppletTest {
 protected:
  ShadingMaster* alloc(unsigned port = 0) { return x().Fg_AllocShading(fg, 0, static_cast<int>(port)); }
  void freeManager(ShadingMaster* m) { EXPECT_EQ(x().Fg_FreeShading(fg, m), 0); }
  int sub(ShadingMaster* m, int px, float v, int channel = 0) {
    return x().Shad_SetSubValueLine(fg, m, px, channel, v);
  }
  int mult(ShadingMaster* m, int px, float v, int channel = 0) {
    return x().Shad_SetMultValueLine(fg, m, px, channel, v);
  }
  int writeLine(ShadingMaster* m) { return x().Shad_WriteActLine(fg, m, 0); }
  int setText(int id, const std::string& text, unsigned port = 0) {
    return x().Fg_setParameterWithType(fg, id, text.c_str(), port, FG_PARAM_TYPE_CHAR_PTR);
  }

  // The download recorded in the trace for a port ("AA" or "AB" registers).
  Download lastDownload(unsigned port = 0) {
    const std::string prefix = port == 0 ? "AA" : "AB";
    Download d;
    int memory = 0;  // 1 offset, 2 gain, as selected by CoefOffset
    std::vector<uint64_t> line;
    bool inLine = false;
    for (auto& [name, value] : trace()) {
      if (name.compare(0, 2, prefix) != 0) continue;
      const std::string reg = name.substr(2);
      if (reg == "CoefMultShift") {
        d = Download{};
        d.seen = true;
        d.shift = value;
      } else if (reg == "CoefOffset") {
        memory = static_cast<int>(value);
      } else if (reg == "CoefData") {
        line.push_back(value);
        inLine = true;
      } else if (reg == "CoefEol" && inLine) {
        // The first strobe write ends the line's data.
        std::vector<uint64_t>& first = memory == 1 ? d.offsets : d.gains;
        int& count = memory == 1 ? d.offsetLines : d.gainLines;
        if (count == 0) first = line;
        else if (line != first) d.linesAlike = false;
        ++count;
        line.clear();
        inLine = false;
      }
    }
    return d;
  }
};
