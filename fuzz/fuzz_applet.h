// What the fuzz targets share: the applet opened once on simulated board 0 through dlopen, as
// a host opens it, and a scratch file of the reader's kind that each input is written to.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "acquisition/std_master.h"
#include "parameters/parameter_registry.h"
#include "velmora.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace fuzz {

struct Exports {
#define FUZZ_EXPORT_MEMBER(name) name##_t name = nullptr;
  VELMORA_EXPORT_LIST(FUZZ_EXPORT_MEMBER)
#undef FUZZ_EXPORT_MEMBER
};

struct Applet {
  Exports x;
  Fg_Struct fg{};
  uint32_t board = 0;

  Applet() {
    void* module = dlopen(VELMORA_APPLET_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!module) fail(dlerror());
#define FUZZ_EXPORT_BIND(name) x.name = reinterpret_cast<name##_t>(dlsym(module, #name));
    VELMORA_EXPORT_LIST(FUZZ_EXPORT_BIND)
#undef FUZZ_EXPORT_BIND
    if (ZefoOpenBoard(0, &board) != 0) fail("no simulated board");
    ZefoSimSetPacing(board, 0);
    int err = 0;
    fg.appletHandle = x.Std_entry(board, &err, 0);
    if (!fg.appletHandle) fail("Std_entry failed");
  }
  // Records and limits are read through inline accessors only, as the tests do.
  ParameterRegistry& registry() { return *static_cast<Fg_StdMaster*>(fg.appletHandle)->getRegistry(); }

  [[noreturn]] static void fail(const char* why) {
    std::fprintf(stderr, "fuzz setup: %s\n", why);
    std::abort();
  }
};

inline Applet& applet() {
  static Applet* a = new Applet;  // kept for the whole run: one open, many inputs
  return *a;
}

// The input as a file with the given suffix (readers look at the name).
inline std::string asFile(const uint8_t* data, size_t size, const char* suffix) {
  static const std::string base = "/tmp/velmora_fuzz_" + std::to_string(getpid());
  const std::string name = base + suffix;
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) Applet::fail("cannot write the scratch file");
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return name;
}

// The invariant every input must keep: nothing unsafe got in. A parameter that is read back
// is a finite number, not negative where its limits start at 0 or above, and the active port
// is 0 or 1 -- unless it held that value already before (a design may start outside). Limits
// that move with other parameters make "within the limits" no invariant of a sequence.
template <class Before>
void checkSafeValues(Applet& a, unsigned port, const Before& before) {
  auto broken = [](const VekParameter& r, double v, const char* why) {
    std::fprintf(stderr, "%s = %g: %s\n", r.fgName.c_str(), v, why);
    std::abort();
  };
  int32_t active = 0;
  if (a.x.Fg_getParameterWithType(&a.fg, FG_PORT, &active, 0, FG_PARAM_TYPE_INT32_T) == 0 &&
      active != 0 && active != 1 && !before(FG_PORT, active))
    broken(*a.registry().all().at(FG_PORT), active, "no port");
  for (const auto& [id, r] : a.registry().all()) {
    if (r->type == PARAM_INT32) {
      int32_t v = 0;
      if (a.x.Fg_getParameterWithType(&a.fg, id, &v, port, FG_PARAM_TYPE_INT32_T) != 0) continue;
      if (v < 0 && r->intLimits->min[port] >= 0 && !before(id, v)) broken(*r, v, "negative");
    } else if (r->type == PARAM_DOUBLE) {
      double v = 0;
      if (a.x.Fg_getParameterWithType(&a.fg, id, &v, port, FG_PARAM_TYPE_DOUBLE) != 0) continue;
      if (!std::isfinite(v) && !before(id, v)) broken(*r, v, "not finite");
    }
  }
}

// Every readable integer and double value of a port, to tell what an input changed.
inline std::map<int, double> values(Applet& a, unsigned port) {
  std::map<int, double> out;
  for (const auto& [id, r] : a.registry().all()) {
    if (r->type == PARAM_INT32) {
      int32_t v = 0;
      if (a.x.Fg_getParameterWithType(&a.fg, id, &v, port, FG_PARAM_TYPE_INT32_T) == 0) out[id] = v;
    } else if (r->type == PARAM_DOUBLE) {
      double v = 0;
      if (a.x.Fg_getParameterWithType(&a.fg, id, &v, port, FG_PARAM_TYPE_DOUBLE) == 0) out[id] = v;
    }
  }
  return out;
}

inline auto unchangedFrom(const std::map<int, double>& before) {
  return [&before](int id, double v) {
    auto it = before.find(id);
    return it != before.end() && it->second == v;
  };
}

}  // namespace fuzz
