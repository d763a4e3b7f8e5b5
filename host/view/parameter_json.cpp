/*
 * Describes one applet parameter of one port as JSON by querying the applet through its exported
 * typed getter, and checks JSON values before they become write text. parameterJson combines the
 * access bits from queryAccess, the typed value from valueJson, a readError when that value is
 * null, the port's current limits from limitsJson and, for enumerations, the entries and the
 * matching entry's name. errorJson splits the host library's error text into code, name and
 * message. valueText reads nothing from the applet; it only checks the JSON type against the
 * description.
 */
#include "parameter_json.h"

#include <cmath>
#include <cstdio>

#include "velmora.h"
#include "velmora_host/acquisition.h"

namespace velmora::view {

namespace {

using nlohmann::json;

// Returns the applet's status for the typed read; callers treat a negative result as failure and
// do not trust out afterwards.
template <typename T>
int get(host::Applet& applet, uint32_t id, unsigned int port, int type, T& out) {
  return applet.exports().Fg_getParameterWithType(applet.fg(), static_cast<int>(id), &out, port,
                                                  type);
}

// The limits as the port reports them now, the description tree's node as the fallback.
json limitsJson(host::Applet& applet, const host::ParameterDescription& p, unsigned int port) {
  // ORing a query flag into the id makes the same getter return the bound rather than the current
  // value.
  const uint32_t minId = static_cast<uint32_t>(p.id) | FG_PARAMETER_QUERY_MIN;
  const uint32_t maxId = static_cast<uint32_t>(p.id) | FG_PARAMETER_QUERY_MAX;
  switch (p.type) {
    case host::ParamType::Int: {
      int32_t lo = p.intMin, hi = p.intMax;
      // A failed query resets the bound to the description's value instead of keeping whatever the
      // call left in the variable.
      if (get(applet, minId, port, FG_PARAM_TYPE_INT32_T, lo) < 0) lo = p.intMin;
      if (get(applet, maxId, port, FG_PARAM_TYPE_INT32_T, hi) < 0) hi = p.intMax;
      // A step of 0 or less is reported as 1, so the page never gets a zero integer step.
      return {{"min", lo}, {"max", hi}, {"step", std::max(p.intStep, 1)}};
    }
    // Register bounds are not queried; the description's signed bounds are reinterpreted, so an
    // intMax of -1 is reported as 4294967295.
    case host::ParamType::Register:
      return {{"min", static_cast<uint32_t>(p.intMin)},
              {"max", static_cast<uint32_t>(p.intMax)},
              {"step", 1}};
    case host::ParamType::Double: {
      double lo = p.doubleMin, hi = p.doubleMax;
      if (get(applet, minId, port, FG_PARAM_TYPE_DOUBLE, lo) < 0) lo = p.doubleMin;
      if (get(applet, maxId, port, FG_PARAM_TYPE_DOUBLE, hi) < 0) hi = p.doubleMax;
      return {{"min", lo}, {"max", hi}, {"step", p.doubleStep}};
    }
    // Enumerations, strings, custom and unknown parameters get null, which makes parameterJson
    // leave out the limits key.
    default: return nullptr;
  }
}

bool isIntegral(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

}  // namespace

json errorJson(int code) {
  // "-6000 ERR_OUT_OF_RANGE: meaning"; a code outside the tables has no name.
  const std::string text = host::describeAnyError(code);
  json e = {{"code", code}, {"name", ""}, {"message", text}};
  // For "-6000 ERR_OUT_OF_RANGE: meaning" the space is at 5 and ": " at 22, so name is the 16
  // characters from 6 and message starts at 24; without both marks in that order the whole text
  // stays the message.
  const auto space = text.find(' ');
  const auto colon = text.find(": ");
  if (space != std::string::npos && colon != std::string::npos && colon > space) {
    e["name"] = text.substr(space + 1, colon - space - 1);
    e["message"] = text.substr(colon + 2);
  }
  return e;
}

json valueJson(host::Applet& applet, const host::ParameterDescription& p, unsigned int port) {
  const auto id = static_cast<uint32_t>(p.id);
  switch (p.type) {
    case host::ParamType::Int:
    case host::ParamType::Enum: {
      int32_t v = 0;
      return get(applet, id, port, FG_PARAM_TYPE_INT32_T, v) < 0 ? json(nullptr) : json(v);
    }
    case host::ParamType::Register: {
      uint32_t v = 0;
      return get(applet, id, port, FG_PARAM_TYPE_UINT32_T, v) < 0 ? json(nullptr) : json(v);
    }
    case host::ParamType::Double: {
      double v = 0;
      // JSON cannot hold NaN or infinity, so a non-finite reading is reported as unreadable.
      if (get(applet, id, port, FG_PARAM_TYPE_DOUBLE, v) < 0 || !std::isfinite(v)) return nullptr;
      return v;
    }
    case host::ParamType::String:
    // Strings and parameters of unknown type are read as text through the host library rather than
    // the typed getter.
    case host::ParamType::Unknown: {
      std::string text;
      if (host::readValue(applet, p, port, text) < 0) return nullptr;
      return text;
    }
    case host::ParamType::Custom: break;
  }
  return nullptr;
}

json parameterJson(host::Applet& applet, const host::ParameterDescription& p, unsigned int port) {
  const int32_t bits = host::queryAccess(applet, p.id, port);
  // A negative queryAccess result is an error, not bits: read, write and whileAcquiring are all
  // false then, while bits still carries the raw number.
  const bool readable = bits >= 0 && (bits & FG_PARAMETER_ACCESS_READ);
  json j = {
      {"id", p.id},
      {"name", p.fgName},
      {"displayName", p.displayName.empty() ? p.fgName : p.displayName},
      {"category", p.category},
      {"inTree", p.inTree},
      {"unit", p.unit},
      {"type", host::typeName(p.type)},
      {"access",
       {{"bits", bits},
        {"read", readable},
        {"write", bits >= 0 && (bits & FG_PARAMETER_ACCESS_WRITE) != 0},
        {"whileAcquiring", bits >= 0 && (bits & FG_PARAMETER_ACCESS_WRITE_WHILE_ACQUIRING) != 0}}},
      {"value", valueJson(applet, p, port)},
  };
  // The text read is repeated only to learn the error code; a write-only parameter keeps a null
  // value without readError, and a custom one is never read.
  if (j["value"].is_null() && readable && p.type != host::ParamType::Custom) {
    std::string text;
    const int r = host::readValue(applet, p, port, text);
    if (r < 0) j["readError"] = errorJson(r);
  }
  if (json limits = limitsJson(applet, p, port); !limits.is_null()) j["limits"] = limits;
  if (p.type == host::ParamType::Enum) {
    json entries = json::array();
    for (const auto& e : p.entries) {
      entries.push_back({{"name", e.name}, {"value", e.value}, {"description", e.description}});
      // Only the first entry with the current value names it, so duplicate values in the entries
      // still give one valueName.
      if (j["value"].is_number_integer() && j["value"].get<int64_t>() == e.value &&
          !j.contains("valueName"))
        j["valueName"] = e.name;
    }
    j["entries"] = std::move(entries);
  }
  if (p.type == host::ParamType::String) j["fileFilter"] = p.fileFilter;
  return j;
}

// Accepts a JSON value only if its type suits the parameter's type, and fills either text or
// problem, never both.
bool valueText(const host::ParameterDescription& p, const json& v, std::string& text,
               std::string& problem) {
  switch (p.type) {
    case host::ParamType::Int:
    case host::ParamType::Register:
    // Unknown parameters are written as integers here although valueJson reads them as text.
    case host::ParamType::Unknown:
      // Rejects 1.5 as well as "3": only JSON integers, signed or unsigned, pass.
      if (!isIntegral(v)) {
        problem = p.fgName + " takes an integer";
        return false;
      }
      text = v.dump();
      return true;
    case host::ParamType::Double: {
      if (!v.is_number()) {
        problem = p.fgName + " takes a number";
        return false;
      }
      char buf[40];
      // Seventeen significant digits make the text parse back to the same double, e.g. 0.1 becomes
      // 0.10000000000000001; the buffer is well above the longest such text.
      std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
      text = buf;
      return true;
    }
    case host::ParamType::Enum:
      if (isIntegral(v)) {
        text = v.dump();
        return true;
      }
      if (v.is_string()) {
        // An entry name passes through unchecked here; whether it names an entry is left to the
        // write.
        text = v.get<std::string>();
        return true;
      }
      problem = p.fgName + " takes an entry name or its value";
      return false;
    case host::ParamType::String:
      if (!v.is_string()) {
        problem = p.fgName + " takes a string";
        return false;
      }
      text = v.get<std::string>();
      // The applet keeps strings in fixed fields; a longer text would be cut short silently.
      if (text.size() >= 512 || text.find('\0') != std::string::npos) {
        problem = p.fgName + " takes a string of at most 511 bytes without NUL";
        return false;
      }
      return true;
    case host::ParamType::Custom: break;
  }
  problem = p.fgName + " is a custom parameter and cannot be set as a value";
  return false;
}

}  // namespace velmora::view
