// Helpers for the camera front-end section tests: reach a parameter record of the opened
// applet and its section through inline and virtual calls only (the test does not link the
// applet's internals), the way the configuration loader stores unchecked values.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/std_master.h"
#include "applet_fixture.h"
#include "parameters/parameter_registry.h"
#include "parameters/rs_master.h"

class FrontEndTest : public AppletTest {
 protected:
  Fg_StdMaster* master() { return static_cast<Fg_StdMaster*>(fg->appletHandle); }
  VekParameter* record(int id) { return master()->getRegistry()->all().at(id).get(); }
  RSMaster* sectionOf(int id) { return record(id)->owner; }

  // The store step of the registry's unchecked set: no list or limit check, no write.
  int storeUnchecked(int id, int32_t v, unsigned port = 0) { return record(id)->set(port, &v); }

  // The enumeration list of a parameter on a port, as value and name.
  std::vector<std::pair<int, std::string>> entries(int id, unsigned port = 0) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& item : record(id)->enumInfo->entries[port]) out.emplace_back(item.value, item.name);
    return out;
  }
  std::vector<int> values(int id, unsigned port = 0) {
    std::vector<int> out;
    for (const auto& item : record(id)->enumInfo->entries[port]) out.push_back(item.value);
    return out;
  }
  int defaultOf(int id, unsigned port = 0) { return record(id)->enumInfo->def[port]; }

  // The documentation path of a parameter's section.
  std::string docPath(const char* fgName) {
    char text[256] = {};
    std::strncpy(text, fgName, sizeof text - 1);
    EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_DOC_URL, text, 0, FG_PARAM_TYPE_CHAR_PTR), 0);
    return text;
  }

  // Opens every parameter for writing, as a configuration file load may change them.
  void allowAllWrites() { ASSERT_EQ(set(FG_GLOBAL_ACCESS, 7), 0); }

  static std::pair<std::string, uint64_t> w(const char* name, uint64_t v) { return {name, v}; }
};
