/*
 * Builds a catalog of an applet's parameters for one port and converts their values between text
 * and the typed buffers the applet's get and set calls take. The constructor first walks the
 * applet's category tree into a map keyed by id. It then goes through the applet's flat parameter
 * list in order, taking each described id from the map and classifying the rest by a minimum-limit
 * probe and a name prefix. readValue, writeValue and limitsText dispatch on the ParamType chosen
 * there, and refusalText joins a failed write's reason with the limits text. parsePort and
 * portLetter map between port letters and the numbers 0 and 1.
 */
#include "velmora_host/parameters.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "velmora_errors.h"
#include "velmora_host/acquisition.h"
#include "velmora_host/errors.h"
#include "velmora_param_info.h"

namespace velmora::host {

namespace {

// A tree handed over by a foreign library is walked defensively: bounded depth and counts,
// so a broken tree cannot send the walk into a loop.
constexpr int kMaxDepth = 32;
// Caps how many top-level categories are followed through their `older` links.
constexpr int kMaxTopLevel = 4096;
// Caps the children read per category and the entries read per enumeration.
constexpr int kMaxChildren = 1 << 20;

// String values are written by the applet into the caller's buffer without a size.
constexpr size_t kStringBuffer = 4096;

// A null C string from the applet becomes an empty string, so absent names, units and filters read
// as "".
std::string textOf(const char* s) { return s ? std::string(s) : std::string(); }

// Uses %.10g, which keeps up to ten significant digits and drops trailing zeros: 0.5 prints "0.5"
// and 1e-12 prints "1e-12".
std::string formatDouble(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// rfind from position 0 only tests the prefix, so "DRA_X" is true and "X_DRA_" is false; integer
// nodes with this prefix become Register and are handled as unsigned.
bool isRegisterName(const std::string& fgName) { return fgName.rfind("DRA_", 0) == 0; }

// Copies one non-category node into a description; `path` is the slash-joined names of its
// enclosing categories and becomes its category.
void takeNode(const ParameterInfoRecord& node, const std::string& path,
              std::map<int, ParameterDescription>& byId) {
  ParameterDescription d;
  d.id = node.id;
  d.inTree = true;
  d.displayName = textOf(node.name);
  d.fgName = textOf(node.fgName);
  d.category = path;
  d.unit = textOf(node.unit);
  d.access = node.access;
  switch (node.kind) {
    case PARAMINFO_INTEGER:
      d.type = isRegisterName(d.fgName) ? ParamType::Register : ParamType::Int;
      d.intMin = node.u.integer.min;
      d.intMax = node.u.integer.max;
      d.intStep = node.u.integer.inc;
      break;
    case PARAMINFO_FLOAT:
      d.type = ParamType::Double;
      d.doubleMin = node.u.floating.min;
      d.doubleMax = node.u.floating.max;
      d.doubleStep = node.u.floating.inc;
      break;
    case PARAMINFO_STRING:
      d.type = ParamType::String;
      d.fileFilter = textOf(node.u.string.fileFilter);
      break;
    case PARAMINFO_ENUMERATION: {
      d.type = ParamType::Enum;
      const int count = node.u.enumeration.count;
      // Names, values and descriptions are parallel arrays of `count` elements; any of them may be
      // null, which leaves that field at its default in every item.
      for (int i = 0; i < count && i < kMaxChildren; ++i) {
        EnumItem item;
        if (node.u.enumeration.names) item.name = textOf(node.u.enumeration.names[i]);
        if (node.u.enumeration.values) item.value = node.u.enumeration.values[i];
        if (node.u.enumeration.descriptions)
          item.description = textOf(node.u.enumeration.descriptions[i]);
        d.entries.push_back(std::move(item));
      }
      break;
    }
    // An unhandled kind adds nothing, so the constructor later classifies that id by probing
    // instead.
    default: return;  // not a kind this host knows
  }
  // A parameter listed under several categories keeps the first one found.
  byId.emplace(d.id, std::move(d));
}

// Recurses into nested categories, extending the path with "/" and the child's name, e.g. "Camera"
// then "Camera/Timing"; null children are skipped and non-categories are handed to takeNode.
void walkCategory(const ParameterInfoRecord& category, const std::string& path, int depth,
                  std::map<int, ParameterDescription>& byId) {
  if (depth > kMaxDepth || !category.u.category.children) return;
  const int count = category.u.category.childCount;
  for (int i = 0; i < count && i < kMaxChildren; ++i) {
    const ParameterInfoRecord* child = category.u.category.children[i];
    if (!child) continue;
    if (child->kind == PARAMINFO_CATEGORY)
      walkCategory(*child, path + "/" + textOf(child->name), depth + 1, byId);
    else
      takeNode(*child, path, byId);
  }
}

// Accepts only a string that is wholly a number. Base 0 lets strtoll read "0x1F" as 31, "017" as
// octal 15 and "-5". Leading whitespace (which strtoll would skip), trailing text such as "12a"
// and out-of-range values (ERANGE) give nullopt.
std::optional<int64_t> parseInteger(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(v);
}

// Uses the same whole-string rule for doubles; values strtod reports as out of range, such as
// "1e999", are refused. "inf" and "nan" parse here, and callers decide whether to allow them.
std::optional<double> parseDouble(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end == text.c_str() || *end != '\0') return std::nullopt;
  return v;
}

bool equalNoCase(const std::string& a, const std::string& b);

// Strips spaces and tabs at both ends only, so "  Gnd\t" gives "Gnd"; an all-blank string gives
// "".
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Entry names may carry padding ("  Gnd"): the loose match ignores it and the letter case.
bool looselyEqual(const std::string& a, const std::string& b) {
  return equalNoCase(trimmed(a), trimmed(b));
}

// Compares byte by byte through tolower, so it is case-insensitive only for single-byte letters;
// strings of different lengths never match.
bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Entry name first, then the second text, then a loose match; a number is taken as the value.
std::optional<int32_t> enumValueOf(const ParameterDescription& p, const std::string& text) {
  for (const auto& e : p.entries)
    if (e.name == text) return e.value;
  for (const auto& e : p.entries)
    if (!e.description.empty() && e.description == text) return e.value;
  // In the loose pass, several entries may match if they carry the same value; matches naming
  // different values are refused rather than picking one. For example, "gnd" against "Gnd"=0 and "
  // GND"=3 gives nullopt.
  const EnumItem* found = nullptr;
  for (const auto& e : p.entries) {
    if (looselyEqual(e.name, text) || (!e.description.empty() && looselyEqual(e.description, text))) {
      if (found && found->value != e.value) return std::nullopt;  // ambiguous
      found = &e;
    }
  }
  if (found) return found->value;
  // A number is accepted even when no entry has that value, provided it fits in int32; for
  // example, "0x2" gives 2.
  if (auto v = parseInteger(text); v && *v >= INT32_MIN && *v <= INT32_MAX)
    return static_cast<int32_t>(*v);
  return std::nullopt;
}

// The id may carry query flags ORed in; returns the applet's code, which is negative on failure.
int getRaw(Applet& applet, int id, void* value, unsigned int port, int type) {
  return applet.exports().Fg_getParameterWithType(applet.fg(), id, value, port, type);
}

}  // namespace

// Short names for listings; Unknown and any other value give "-".
const char* typeName(ParamType type) {
  switch (type) {
    case ParamType::Int: return "int";
    case ParamType::Double: return "double";
    case ParamType::String: return "string";
    case ParamType::Enum: return "enum";
    case ParamType::Custom: return "custom";
    case ParamType::Register: return "register";
    case ParamType::Unknown: break;
  }
  return "-";
}

// Throws HostError before reading anything if any of the five parameter exports is missing.
ParameterCatalog::ParameterCatalog(Applet& applet, unsigned int port) {
  const ExportTable& x = applet.exports();
  if (!x.Fg_getNrOfParameter || !x.Fg_getParameterId || !x.Fg_getParameterName ||
      !x.Fg_getParameterInfo || !x.Fg_getParameterWithType)
    throw HostError("the applet " + applet.library().path() + " lacks the parameter exports");

  std::map<int, ParameterDescription> byId;
  const auto* top = reinterpret_cast<const ParameterInfoRecord*>(
      x.Fg_getParameterInfo(applet.fg(), static_cast<int>(port)));
  // Top-level categories form a chain through `older`, followed until it reaches null or
  // kMaxTopLevel nodes have been visited; each starts a path at its own name.
  for (int n = 0; top && n < kMaxTopLevel; top = top->older, ++n)
    walkCategory(*top, textOf(top->name), 0, byId);

  // The catalog's order follows the applet's flat index, not the tree, and ids of 0 are skipped.
  const int count = x.Fg_getNrOfParameter(applet.fg());
  for (int i = 0; i < count; ++i) {
    const int id = x.Fg_getParameterId(applet.fg(), i);
    if (id == 0) continue;
    if (auto it = byId.find(id); it != byId.end()) {
      params_.push_back(it->second);
      continue;
    }
    ParameterDescription d;
    d.id = id;
    d.fgName = textOf(x.Fg_getParameterName(applet.fg(), i));
    // Without a node only the limit query tells anything: custom records have no limits.
    alignas(8) unsigned char probe[8] = {};
    const int r = getRaw(applet, static_cast<int>(id | FG_PARAMETER_QUERY_MIN), probe, port,
                         FG_PARAM_TYPE_INT32_T);
    // Only ERR_NOT_AVAILABLE from the minimum query marks Custom; success or any other error falls
    // through to the name test, and then to Unknown.
    d.type = r == ERR_NOT_AVAILABLE ? ParamType::Custom
             : isRegisterName(d.fgName) ? ParamType::Register
                                        : ParamType::Unknown;
    params_.push_back(std::move(d));
  }
}

// An exact fgName match wins over an id; only when no name matches is the text parsed as an id,
// with parseInteger's bases, so "0x10" finds id 16. The pointer refers into params_.
const ParameterDescription* ParameterCatalog::find(const std::string& nameOrId) const {
  for (const auto& p : params_)
    if (p.fgName == nameOrId) return &p;
  if (auto id = parseInteger(nameOrId))
    for (const auto& p : params_)
      if (p.id == *id) return &p;
  return nullptr;
}

// Returns the applet's code, non-negative on success; `text` is cleared first, so it stays empty
// on failure.
int readValue(Applet& applet, const ParameterDescription& param, unsigned int port,
              std::string& text) {
  text.clear();
  switch (param.type) {
    case ParamType::Int:
    case ParamType::Enum: {
      int32_t v = 0;
      const int r = getRaw(applet, param.id, &v, port, FG_PARAM_TYPE_INT32_T);
      if (r < 0) return r;
      text = std::to_string(v);
      // Shows the first entry holding the read value, e.g. "Gnd (3)"; a value with no entry stays
      // a plain number such as "3".
      if (param.type == ParamType::Enum) {
        for (const auto& e : param.entries)
          if (e.value == v) {
            text = e.name + " (" + std::to_string(v) + ")";
            break;
          }
      }
      return r;
    }
    case ParamType::Register: {
      uint32_t v = 0;
      const int r = getRaw(applet, param.id, &v, port, FG_PARAM_TYPE_UINT32_T);
      if (r < 0) return r;
      char buf[32];
      // For example, 255 gives "255 (0xFF)".
      std::snprintf(buf, sizeof buf, "%" PRIu32 " (0x%" PRIX32 ")", v, v);
      text = buf;
      return r;
    }
    case ParamType::Double: {
      double v = 0;
      const int r = getRaw(applet, param.id, &v, port, FG_PARAM_TYPE_DOUBLE);
      if (r < 0) return r;
      text = formatDouble(v);
      return r;
    }
    case ParamType::String: {
      std::vector<char> buf(kStringBuffer, '\0');
      const int r = getRaw(applet, param.id, buf.data(), port, FG_PARAM_TYPE_CHAR_PTR);
      if (r < 0) return r;
      // Ensures a terminator, so a value filling all 4096 bytes still ends inside the buffer.
      buf.back() = '\0';
      text = buf.data();
      return r;
    }
    case ParamType::Custom:
      // A custom value is a structure of the parameter's own; there is no generic text.
      text = "(custom)";
      return 0;
    case ParamType::Unknown: {
      // Undescribed: read as an integer into room for anything small the section may store.
      alignas(8) unsigned char buf[64] = {};
      const int r = getRaw(applet, param.id, buf, port, FG_PARAM_TYPE_INT32_T);
      if (r < 0) return r;
      int32_t v;
      // Only the first four bytes are read as the value, whatever else the applet wrote into the
      // 64.
      std::memcpy(&v, buf, sizeof v);
      text = std::to_string(v);
      return r;
    }
  }
  // Reached only for a type value outside the enumerators.
  return ERR_TYPE_NOT_AVAILABLE;
}

// Returns the access bit mask, or -1 when the query fails; accessText shows -1 as "?".
int32_t queryAccess(Applet& applet, int id, unsigned int port) {
  int32_t v = 0;
  const int r = getRaw(applet, static_cast<int>(id | FG_PARAMETER_QUERY_ACCESS), &v, port,
                       FG_PARAM_TYPE_INT32_T);
  return r < 0 ? -1 : v;
}

// Read plus write gives "rw", and adding write-while-acquiring gives "rwa"; no bits gives "-".
std::string accessText(int32_t access) {
  if (access < 0) return "?";
  std::string s;
  if (access & FG_PARAMETER_ACCESS_READ) s += 'r';
  if (access & FG_PARAMETER_ACCESS_WRITE) s += 'w';
  if (access & FG_PARAMETER_ACCESS_WRITE_WHILE_ACQUIRING) s += 'a';
  return s.empty() ? "-" : s;
}

std::string limitsText(Applet& applet, const ParameterDescription& param, unsigned int port) {
  const int minId = static_cast<int>(param.id | FG_PARAMETER_QUERY_MIN);
  const int maxId = static_cast<int>(param.id | FG_PARAMETER_QUERY_MAX);
  switch (param.type) {
    case ParamType::Int: {
      int32_t lo = param.intMin, hi = param.intMax;
      // The queries give the limits as they are now; the node is the fallback.
      if (getRaw(applet, minId, &lo, port, FG_PARAM_TYPE_INT32_T) < 0) lo = param.intMin;
      if (getRaw(applet, maxId, &hi, port, FG_PARAM_TYPE_INT32_T) < 0) hi = param.intMax;
      std::string s = std::to_string(lo) + ".." + std::to_string(hi);
      // A step is shown only above 1, e.g. "0..1023 step 4".
      if (param.intStep > 1) s += " step " + std::to_string(param.intStep);
      return s;
    }
    case ParamType::Register: {
      // Register limits are 0 .. 2^width - 1, unsigned.
      return std::to_string(static_cast<uint32_t>(param.intMin)) + ".." +
             std::to_string(static_cast<uint32_t>(param.intMax));
    }
    case ParamType::Double: {
      double lo = param.doubleMin, hi = param.doubleMax;
      if (getRaw(applet, minId, &lo, port, FG_PARAM_TYPE_DOUBLE) < 0) lo = param.doubleMin;
      if (getRaw(applet, maxId, &hi, port, FG_PARAM_TYPE_DOUBLE) < 0) hi = param.doubleMax;
      std::string s = formatDouble(lo) + ".." + formatDouble(hi);
      if (param.doubleStep > 0) s += " step " + formatDouble(param.doubleStep);
      return s;
    }
    case ParamType::Enum: {
      std::string s;
      for (const auto& e : param.entries) {
        if (!s.empty()) s += ", ";
        s += e.name + "=" + std::to_string(e.value);
      }
      // For example, "Off=0, On=1".
      return s.empty() ? "(no entries)" : s;
    }
    case ParamType::String:
      return param.fileFilter.empty() ? "-" : "filter " + param.fileFilter;
    case ParamType::Custom:
    case ParamType::Unknown: break;
  }
  return "-";
}

WriteResult writeValue(Applet& applet, const ParameterDescription& param, unsigned int port,
                       const std::string& text) {
  // A successful parse reaches the applet through `set`, whose result carries the applet's code
  // and no problem text; `refuse` returns ERR_INVALID_PARAMETER with a reason and never calls the
  // applet.
  auto set = [&](const void* value, int type) {
    return WriteResult{applet.exports().Fg_setParameterWithType(applet.fg(), param.id, value,
                                                                port, type),
                       {}};
  };
  auto refuse = [](std::string why) { return WriteResult{ERR_INVALID_PARAMETER, std::move(why)}; };
  switch (param.type) {
    case ParamType::Int:
    // Unknown is written as int32, the same width readValue reads it with.
    case ParamType::Unknown: {
      const auto v = parseInteger(text);
      if (!v || *v < INT32_MIN || *v > INT32_MAX) return refuse("not a 32-bit integer");
      const int32_t value = static_cast<int32_t>(*v);
      return set(&value, FG_PARAM_TYPE_INT32_T);
    }
    case ParamType::Register: {
      const auto v = parseInteger(text);
      // Negatives and values above UINT32_MAX are refused; "0xFFFFFFFF" is accepted.
      if (!v || *v < 0 || *v > UINT32_MAX) return refuse("not an unsigned 32-bit integer");
      const uint32_t value = static_cast<uint32_t>(*v);
      return set(&value, FG_PARAM_TYPE_UINT32_T);
    }
    case ParamType::Double: {
      const auto v = parseDouble(text);
      // Infinities from "inf" pass the parse and are written; only NaN is refused here.
      if (!v || std::isnan(*v)) return refuse("not a number");
      const double value = *v;
      return set(&value, FG_PARAM_TYPE_DOUBLE);
    }
    case ParamType::Enum: {
      const auto v = enumValueOf(param, text);
      if (!v) return refuse("not an entry");
      const int32_t value = *v;
      return set(&value, FG_PARAM_TYPE_INT32_T);
    }
    // The string is handed over as it stands, with no length check here.
    case ParamType::String: return set(text.c_str(), FG_PARAM_TYPE_CHAR_PTR);
    case ParamType::Custom: break;
  }
  return refuse("a custom value cannot be given as text");
}

std::string refusalText(Applet& applet, const ParameterDescription& param, unsigned int port,
                        const std::string& assignment, const WriteResult& result) {
  // For example, "FG_WIDTH=x refused on port A: not a 32-bit integer; limits: 16..4096 step 16";
  // the parse reason is preferred over a description of the applet's code.
  return assignment + " refused on port " + portLetter(port) + ": " +
         (result.problem.empty() ? describeAnyError(result.code) : result.problem) + "; " +
         (param.type == ParamType::Enum ? "entries" : "limits") + ": " +
         limitsText(applet, param, port);
}

std::optional<unsigned int> parsePort(const std::string& text) {
  // Only these exact spellings are accepted; "c", "2" and " A" give nullopt.
  if (text == "A" || text == "a" || text == "0") return 0u;
  if (text == "B" || text == "b" || text == "1") return 1u;
  return std::nullopt;
}

// 0 gives 'A' and 1 gives 'B'; higher numbers continue through the character codes.
char portLetter(unsigned int port) { return static_cast<char>('A' + port); }

}  // namespace velmora::host
