// Sequences of export calls decoded from the input: typed parameter sets and gets (any type
// code, any port, the information queries), acquisitions with good, freed and foreign memory,
// shading managers used, freed, freed twice or made up, and the XML description. Invariants:
// no crash and no sanitizer report (every value buffer is exactly as large as its type code
// says), a checked set that succeeds lies within the limits it was checked against, and every
// register holds no more than its width.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fuzz_applet.h"
#include "hwdrt.h"
#include "velmora_errors.h"
#include "velmora_knee_lut.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  template <class T>
  T take() {
    T v{};
    uint8_t raw[sizeof(T)] = {};
    for (auto& b : raw) b = byte();
    std::memcpy(&v, raw, sizeof v);
    return v;
  }
};

constexpr int kTypeCodes[] = {-1, 1, 2, 3, 4, 5, 6, 0, 7};
constexpr uint32_t kQueries[] = {0, FG_PARAMETER_QUERY_ACCESS, FG_PARAMETER_QUERY_MIN, FG_PARAMETER_QUERY_MAX};

// The size a careful caller provides for a value of this type code and parameter.
size_t valueSize(int type, const VekParameter& r) {
  // A custom structure is the parameter's own whatever type code comes with it.
  if (r.type == PARAM_CUSTOM) return r.id == FG_KNEE_LUT ? sizeof(KneeLutData) : 4 * sizeof(int32_t);
  switch (type) {
    case 1: case 2: return 4;
    case 3: case 4: case 5: return 8;
    case 6: return 4096;  // texts come without a size; this is the documented room
    case -1:
      switch (r.type) {
        case PARAM_DOUBLE: return 8;
        case PARAM_STRING: return 4096;
        default: return 4;
      }
    default: return 1;
  }
}

struct State {
  void* memory[2] = {};
  void* freedMemory = nullptr;
  std::vector<ShadingMaster*> managers;  // live and freed ones alike
  // The manager each port's rewrites download from: the last one made for the port, until it
  // is freed (or a clear or load replaces it with one of their own, which leaves none).
  ShadingMaster* current[2] = {};
  struct Made {
    int port = 0;
    int usedWidth = 0;  // one past the largest pixel set
  };
  std::map<const ShadingMaster*, Made> made;
  alignas(16) unsigned char foreign[256] = {};
};

State& state(fuzz::Applet& a) {
  static State* s = [&a] {
    auto* st = new State;
    for (void*& m : st->memory)
      if (ZefoMemAlloc(a.board, 64 * 1024, 2, &m) != 0) fuzz::Applet::fail("no DMA memory");
    if (ZefoMemAlloc(a.board, 4096, 1, &st->freedMemory) != 0 || ZefoMemFree(a.board, st->freedMemory) != 0)
      fuzz::Applet::fail("no DMA memory");
    return st;
  }();
  return *s;
}

void* memoryChoice(State& s, uint8_t pick) {
  switch (pick % 5) {
    case 0: case 1: return s.memory[pick % 2];
    case 2: return s.freedMemory;
    case 3: return s.foreign;
    default: return nullptr;
  }
}

ShadingMaster* managerChoice(State& s, uint8_t pick) {
  if (pick % 4 == 0 || s.managers.empty()) return reinterpret_cast<ShadingMaster*>(s.foreign);
  return s.managers[pick % s.managers.size()];
}

// A download writes 2 x 1024 lines of the whole line width, a register write a word: only narrow
// ones run, so that an input stays far below the per-input time-out. Downloads come from
// Shad_WriteActLine, from the clear and the load from files (a manager of their own, as wide as
// the image), and from every set or start that rewrites the shading section while a manager is
// the port's current one (the pixels set on it, or with a readout mode the shading width,
// which may follow the image width). What decides these widths is read from the applet itself.
constexpr int kNarrowWidth = 256;

int32_t intParameter(fuzz::Applet& a, int id, unsigned port) {
  int32_t v = 0;
  if (a.x.Fg_getParameterWithType(&a.fg, id, &v, port, FG_PARAM_TYPE_INT32_T) != 0)
    return INT32_MAX;  // unreadable: assume the widest
  return v;
}

bool fileExists(fuzz::Applet& a, int id, unsigned port) {
  char name[4096] = {};
  if (a.x.Fg_getParameterWithType(&a.fg, id, name, port, FG_PARAM_TYPE_CHAR_PTR) != 0) return true;
  name[sizeof name - 1] = 0;
  return name[0] != 0 && access(name, F_OK) == 0;
}

// The widest image a download through a temporary manager, or one with a readout mode, covers.
int imageReach(fuzz::Applet& a, unsigned port) {
  return std::max(intParameter(a, FG_WIDTH, port), intParameter(a, FG_SHADING_WIDTH, port));
}

// The widest download a rewrite of the port's shading could start now.
int rewriteReach(fuzz::Applet& a, const State& s, unsigned port) {
  const ShadingMaster* m = s.current[port];
  if (!m) return 0;
  const auto it = s.made.find(m);
  const int used = it == s.made.end() ? INT32_MAX : it->second.usedWidth;
  if (intParameter(a, FG_SENSORREADOUT, port) == 0) return used;
  return std::max(used, imageReach(a, port));
}

// Whether setting `id` on `port` can only start narrow downloads, given that no rewrite reaches
// further than kNarrowWidth before it (kept so after each call).
bool narrowSet(fuzz::Applet& a, const State& s, int id, unsigned port) {
  if (port > 1) return true;  // refused before anything is written
  switch (id) {
    case FG_CLEAR_SHADINGDATA: return imageReach(a, port) <= kNarrowWidth;
    case FG_LINESHADING_LOAD_FROM_FILE:
      return imageReach(a, port) <= kNarrowWidth &&
             !fileExists(a, FG_LINESHADING_SUB_FILENAME, port) &&
             !fileExists(a, FG_LINESHADING_MULT_FILENAME, port);
    // What decides a rewrite's width: with a manager on the port it could widen the rewrite
    // the set itself starts.
    case FG_SENSORREADOUT:
    case FG_AUTO_SHADING_WIDTH: return !s.current[port] || imageReach(a, port) <= kNarrowWidth;
    case FG_WIDTH:
    case FG_SHADING_WIDTH:
      return !s.current[port] || intParameter(a, FG_SENSORREADOUT, port) == 0;
    default: return true;
  }
}

bool narrowDownload(fuzz::Applet& a, const State& s, const ShadingMaster* m) {
  const auto it = s.made.find(m);
  if (it == s.made.end()) return true;  // foreign: refused before anything is sent
  const auto port = static_cast<unsigned>(it->second.port);
  return it->second.usedWidth <= kNarrowWidth && rewriteReach(a, s, port) <= kNarrowWidth &&
         (intParameter(a, FG_SENSORREADOUT, port) == 0 || imageReach(a, port) <= kNarrowWidth);
}

void setOrGet(fuzz::Applet& a, State& s, Input& in, bool set) {
  const auto& all = a.registry().all();
  auto it = all.begin();
  std::advance(it, in.take<uint16_t>() % all.size());
  const VekParameter& r = *it->second;
  const unsigned port = in.byte() % 3;
  const int type = kTypeCodes[in.byte() % std::size(kTypeCodes)];
  const size_t size = valueSize(type, r);
  std::unique_ptr<unsigned char[]> value(new unsigned char[size]);
  for (size_t i = 0; i < size && i < 16; ++i) value[i] = in.byte();
  if (size > 16) std::memset(value.get() + 16, 0, size - 16);
  std::vector<double> points;
  if (r.type == PARAM_CUSTOM && r.id == FG_KNEE_LUT) {
    // The record carries a pointer: give it an array as large as its count says.
    KneeLutData data{};
    data.channel = in.byte() % 4;
    const uint32_t count = in.byte() % 2 ? KNEE_LUT_POINTS : in.take<uint16_t>() % 2048;
    points.assign(count, in.take<double>());
    const bool withArray = count > 0 && in.byte() % 8 != 0;
    data.values = withArray ? points.data() : nullptr;
    data.count = withArray ? count : 0;
    std::memcpy(value.get(), &data, sizeof data);
  }
  if (type == 6 || (type == -1 && r.type == PARAM_STRING)) value[size - 1] = 0;
  if (!set) {
    const uint32_t query = kQueries[in.byte() % std::size(kQueries)];
    a.x.Fg_getParameterWithType(&a.fg, static_cast<int>(query | static_cast<uint32_t>(r.id)), value.get(), port, type);
    return;
  }
  // The limits the value is checked against, as they are before the set.
  double lo = 0, hi = 0, v = 0;
  const bool integer = r.type == PARAM_INT32 && (type == -1 || type == 1 || type == 2 || type == 3);
  const bool dbl = r.type == PARAM_DOUBLE && (type == -1 || type == 5);
  if (port < 2 && integer) {
    lo = r.intLimits->min[port], hi = r.intLimits->max[port];
    v = type == 3 ? double(*reinterpret_cast<int64_t*>(value.get())) : double(*reinterpret_cast<int32_t*>(value.get()));
  } else if (port < 2 && dbl) {
    lo = r.doubleLimits->min[port], hi = r.doubleLimits->max[port];
    std::memcpy(&v, value.get(), sizeof v);
  }
  if (!narrowSet(a, s, r.id, port)) return;
  const int result = a.x.Fg_setParameterWithType(&a.fg, r.id, value.get(), port, type);
  if (port < 2 && (r.id == FG_CLEAR_SHADINGDATA || r.id == FG_LINESHADING_LOAD_FROM_FILE))
    s.current[port] = nullptr;
  // A refusal of the cache store by the section still has the value within the limits; only
  // the registry's checks are asked here.
  if (result == 0 && port < 2 && (integer || dbl) && !(v >= lo && v <= hi)) {
    std::fprintf(stderr, "%s set to %g outside %g..%g\n", r.fgName.c_str(), v, lo, hi);
    std::abort();
  }
}

void checkRegisters(fuzz::Applet& a) {
  const uint32_t design = static_cast<Fg_StdMaster*>(a.fg.appletHandle)->getDesignHandle();
  const int count = HwdGetNrOfRegister(design);
  for (int index = 1; index <= count; ++index) {
    const int width = HwdGetRegisterBitRange(design, static_cast<uint32_t>(index));
    uint64_t value = 0;
    if (ZefoRegisterRead(a.board, static_cast<uint32_t>(index), &value) == 0 && width < 64 &&
        value >> width != 0) {
      std::fprintf(stderr, "register %s holds %llu, more than %d bits\n",
                   HwdGetRegisterName(design, index), static_cast<unsigned long long>(value), width);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Applet& a = fuzz::applet();
  State& s = state(a);
  Input in{data, size};
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint8_t op = in.byte();
    const unsigned ch = in.byte() % 3;
    switch (op % 10) {
      case 0: case 1: setOrGet(a, s, in, true); break;
      case 2: case 3: setOrGet(a, s, in, false); break;
      case 4: a.x.Fg_AcquireEx(&a.fg, ch, in.byte() % 4, 1 + in.byte() % 3, memoryChoice(s, in.byte())); break;
      case 5: a.x.Fg_stopAcquireEx(&a.fg, ch, memoryChoice(s, in.byte())); break;
      case 6:
        a.x.Fg_getLastPicNumberEx(&a.fg, ch, memoryChoice(s, in.byte()));
        a.x.Fg_getLastPicNumberBlockingEx(&a.fg, in.byte(), ch, 0, memoryChoice(s, in.byte()));
        a.x.Fg_getStatusEx(&a.fg, 100 + in.byte() % 2, 0, ch, memoryChoice(s, in.byte()));
        break;
      case 7:
        if (s.managers.size() < 8)
          if (ShadingMaster* m = a.x.Fg_AllocShading(&a.fg, in.byte(), static_cast<int>(ch))) {
            s.managers.push_back(m);
            s.made[m] = {static_cast<int>(ch), 0};
            s.current[ch] = m;
          }
        break;
      case 8: {
        ShadingMaster* m = managerChoice(s, in.byte());
        const int x = in.take<int16_t>(), c = in.byte() % 4;
        const int op8 = in.byte() % 6;
        // Pixels past the narrow width but inside the manager would widen every later rewrite;
        // those outside it are refusals worth trying.
        if (op8 < 3 && x >= kNarrowWidth && x < a.x.Shad_GetMaxLine(&a.fg, m)) break;
        int set = -1;
        switch (op8) {
          case 0: set = a.x.Shad_SetSubValueLine(&a.fg, m, x, c, in.take<float>()); break;
          case 1: set = a.x.Shad_SetMultValueLine(&a.fg, m, x, c, in.take<float>()); break;
          case 2: set = a.x.Shad_SetFixedPatternNoiseLine(&a.fg, m, x, c, in.byte()); break;
          case 3:
            if (narrowDownload(a, s, m)) a.x.Shad_WriteActLine(&a.fg, m, x);
            break;
          case 4: a.x.Shad_GetMaxLine(&a.fg, m); break;
          default:
            a.x.Fg_FreeShading(&a.fg, m);  // freed ones stay listed: use after free
            for (ShadingMaster*& c : s.current)
              if (c == m) c = nullptr;
            break;
        }
        if (set == 0 && s.made.count(m)) s.made[m].usedWidth = std::max(s.made[m].usedWidth, x + 1);
        break;
      }
      default: {
        unsigned int need = 0;
        if (a.x.Fg_getParameterInfoXML(&a.fg, static_cast<int>(ch), nullptr, &need) == 0 && need) {
          unsigned int room = need - in.byte() % 2;  // exact, or one short
          std::vector<char> buffer(room ? room : 1);
          a.x.Fg_getParameterInfoXML(&a.fg, static_cast<int>(ch), buffer.data(), &room);
        }
        break;
      }
    }
    // A way to widen the rewrites the checks above do not know: free the manager, so that no
    // later call downloads it.
    for (unsigned port : {0u, 1u})
      if (rewriteReach(a, s, port) > kNarrowWidth) {
        a.x.Fg_FreeShading(&a.fg, s.current[port]);
        s.current[port] = nullptr;
      }
  }
  // Nothing keeps running into the next input.
  for (unsigned ch : {0u, 1u})
    for (void* m : s.memory) a.x.Fg_stopAcquireEx(&a.fg, ch, m);
  for (ShadingMaster* m : s.managers) a.x.Fg_FreeShading(&a.fg, m);
  s.managers.clear();
  for (ShadingMaster*& c : s.current) c = nullptr;
  s.made.clear();
  checkRegisters(a);
  return 0;
}
