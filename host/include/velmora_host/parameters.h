// The applet's parameters as a host sees them: the records the registry counts, what the
// port's description tree tells about each, and typed reads and writes through the exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora_host/applet.h"

namespace velmora::host {

enum class ParamType { Int, Double, String, Enum, Custom, Register, Unknown };

// "int", "double", "string", "enum", "custom", "register", "-".
const char* typeName(ParamType type);

struct EnumItem {
  std::string name;
  int32_t value = 0;
  std::string description;  // the entry's second text, may be empty
};

struct ParameterDescription {
  int id = 0;
  std::string fgName;
  ParamType type = ParamType::Unknown;
  bool inTree = false;  // the port's description tree has a node for it
  // The rest comes from the tree node; empty or zero without one.
  std::string displayName;
  std::string category;  // "Top/Child/..."
  std::string unit;
  int32_t access = 0;
  int32_t intMin = 0, intMax = 0, intStep = 0;
  double doubleMin = 0, doubleMax = 0, doubleStep = 0;
  std::vector<EnumItem> entries;
  std::string fileFilter;
};

// Every parameter record of the applet in the registry's order (ascending id), joined with
// the nodes of the port's description tree.
class ParameterCatalog {
 public:
  ParameterCatalog(Applet& applet, unsigned int port);

  const std::vector<ParameterDescription>& all() const { return params_; }
  // By FG name (exact), or by a decimal or 0x id; null when there is no such record.
  const ParameterDescription* find(const std::string& nameOrId) const;

 private:
  std::vector<ParameterDescription> params_;
};

// Formats the current value: "1024", "0.5", "8bit (3)" for an enumeration, the text of a
// string. Returns the applet's result; text is empty on failure.
int readValue(Applet& applet, const ParameterDescription& param, unsigned int port,
              std::string& text);

// The access bits through the access query, -1 when the query fails.
int32_t queryAccess(Applet& applet, int id, unsigned int port);

// "r", "rw", "rwa" (a: writable while acquiring), "-" for none.
std::string accessText(int32_t access);

// Limits as the port reports them now: "8..16384 step 4", "0..1 step 0.5", the enumeration
// entries "8bit=3, 16bit=1", "filter *.lut" for a string; "-" when there are none.
std::string limitsText(Applet& applet, const ParameterDescription& param, unsigned int port);

// Outcome of writeValue: code is the applet's result, or ERR_INVALID_PARAMETER when the text
// does not fit the parameter's type (problem then says why).
struct WriteResult {
  int code = 0;
  std::string problem;
};

// Parses text by the parameter's type (enumerations by entry name, second text or value)
// and sets it on the port.
WriteResult writeValue(Applet& applet, const ParameterDescription& param, unsigned int port,
                       const std::string& text);

// A refused assignment as the commands print it: "FG_WIDTH=3 refused on port A: -2070
// ERR_INVALID_PARAMETER: <meaning>; limits: 8..16384 step 4" ("entries: ..." for an
// enumeration); the problem of `result` instead of the code's text when it has one.
std::string refusalText(Applet& applet, const ParameterDescription& param, unsigned int port,
                        const std::string& assignment, const WriteResult& result);

// Parses "A", "B", "0", "1" (any case) into a port index.
std::optional<unsigned int> parsePort(const std::string& text);

// 'A' + port.
char portLetter(unsigned int port);

}  // namespace velmora::host
