/*
 * Produces a GenApi XML register description of one port's applet parameters and copies it into a
 * caller's buffer. buildDocument walks the registry, lets an emitter write each qualifying
 * parameter's registers and feature into a shared stream, and files the feature name under a
 * cleaned category name. The categories are written after all features. Value registers sit at the
 * parameter's id, and limit and access registers sit at the id plus fixed offsets.
 */
#include "persistence/xml_generator.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <locale>
#include <sstream>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "parameters/parameter_registry.h"
#include "velmora_errors.h"

namespace velmora::xml {

// Replaces the five characters XML treats specially with entity references; every other byte
// passes unchanged.
std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps ASCII letters anywhere, but keeps digits and underscores only after the first kept
// character, so the result never starts with a digit. For example, "3D_Mode x" becomes "D_Modex",
// and text with no letters gives an empty string.
std::string cleanIdentifier(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool tail = (c >= '0' && c <= '9') || c == '_';
    if (letter || (tail && !out.empty())) out += c;
  }
  return out;
}

// The offset is added in uint32_t, so a sum past the top wraps instead of overflowing.
uint32_t minimumAddress(int32_t id) { return static_cast<uint32_t>(id) + PARAM_QUERY_MIN; }
uint32_t maximumAddress(int32_t id) { return static_cast<uint32_t>(id) + PARAM_QUERY_MAX; }
uint32_t accessAddress(int32_t id) { return static_cast<uint32_t>(id) + PARAM_QUERY_ACCESS; }

}  // namespace velmora::xml

namespace {

using velmora::xml::escape;

std::string nameOf(const VekParameter& record) { return escape(record.fgName); }

// Locale-independent and round-trip exact.
std::string formatDouble(double v) {
  // to_chars without a precision writes the shortest text that reads back to the same double; if
  // it failed, "0" would be written.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

}  // namespace

void ParameterInfoGeneratorXML::accessPair(const std::string& n, int32_t id) {
  // Each feature's pIsLocked points at this SwissKnife, which yields 1 while the uncached,
  // read-only access register reads below 2. So the pair must be emitted for every feature.
  out << "<IntSwissKnife Name=\"" << n << "_AccessSwissKnife\">\n"
      << "<pVariable Name=\"ACCESSMODE\">" << n << "_RegAccess</pVariable>\n"
      << "<Formula>(ACCESSMODE &lt; 2) ? 1 : 0</Formula>\n"
      << "</IntSwissKnife>\n"
      << "<IntReg Name=\"" << n << "_RegAccess\">\n"
      << "<Address>" << velmora::xml::accessAddress(id) << "</Address>\n"
      << "<Length>4</Length>\n"
      << "<AccessMode>RO</AccessMode>\n"
      << "<pPort>DevicePort</pPort>\n"
      << "<Cachable>NoCache</Cachable>\n"
      << "<PollingTime>500</PollingTime>\n"
      << "<Sign>Signed</Sign>\n"
      << "<Endianess>LittleEndian</Endianess>\n"
      << "</IntReg>\n";
}

void ParameterInfoGeneratorXML::valueBody(const VekParameter& record, int length) {
  // The register is read-write only for a valid port whose access bits include ACCESS_READ,
  // otherwise write-only; it is addressed by the id itself.
  const bool readable = isValidPort(port) && (record.access[port] & ACCESS_READ);
  out << "<Address>" << record.id << "</Address>\n"
      << "<Length>" << length << "</Length>\n"
      << "<AccessMode>" << (readable ? "RW" : "WO") << "</AccessMode>\n"
      << "<pPort>DevicePort</pPort>\n";
}

void ParameterInfoGeneratorXML::limitBody(uint32_t address, int length) {
  out << "<Address>" << address << "</Address>\n"
      << "<Length>" << length << "</Length>\n"
      << "<AccessMode>RO</AccessMode>\n"
      << "<pPort>DevicePort</pPort>\n"
      << "<Cachable>NoCache</Cachable>\n"
      << "<PollingTime>500</PollingTime>\n";
}

void ParameterInfoGeneratorXML::descriptionAndLock(const VekParameter& record,
                                                   const std::string& n) {
  if (!record.description.empty())
    out << "<Description>" << escape(record.description) << "</Description>\n";
  out << "<pIsLocked>" << n << "_AccessSwissKnife</pIsLocked>\n";
}

// The default, minimum and maximum values are not written, because the Integer reads its bounds at
// run time through the _RegMin and _RegMax registers; only step appears, as Inc.
void ParameterInfoGeneratorXML::emitInteger(const VekParameter& record, int64_t, int64_t, int64_t,
                                            int64_t step) {
  const std::string n = nameOf(record);
  const int32_t id = record.id;
  out << "<IntReg Name=\"" << n << "_Reg\">\n";
  valueBody(record, 4);
  out << "<Sign>Signed</Sign>\n<Endianess>LittleEndian</Endianess>\n</IntReg>\n";
  out << "<IntReg Name=\"" << n << "_RegMin\">\n";
  limitBody(velmora::xml::minimumAddress(id), 4);
  out << "<Sign>Signed</Sign>\n<Endianess>LittleEndian</Endianess>\n</IntReg>\n";
  out << "<IntReg Name=\"" << n << "_RegMax\">\n";
  limitBody(velmora::xml::maximumAddress(id), 4);
  out << "<Sign>Signed</Sign>\n<Endianess>LittleEndian</Endianess>\n</IntReg>\n";
  accessPair(n, id);
  out << "<Integer Name='" << n << "'>\n";
  descriptionAndLock(record, n);
  out << "<pValue>" << n << "_Reg</pValue>\n"
      << "<pMin>" << n << "_RegMin</pMin>\n"
      << "<pMax>" << n << "_RegMax</pMax>\n"
      << "<Inc>" << static_cast<uint64_t>(step) << "</Inc>\n"
      << "</Integer>\n";
}

void ParameterInfoGeneratorXML::emitFloat(const VekParameter& record, double, double, double,
                                          double) {
  const std::string n = nameOf(record);
  const int32_t id = record.id;
  out << "<FloatReg Name=\"" << n << "_Reg\">\n";
  valueBody(record, 8);
  out << "<Endianess>LittleEndian</Endianess>\n</FloatReg>\n";
  out << "<FloatReg Name=\"" << n << "_RegMin\">\n";
  limitBody(velmora::xml::minimumAddress(id), 8);
  out << "<Endianess>LittleEndian</Endianess>\n</FloatReg>\n";
  out << "<FloatReg Name=\"" << n << "_RegMax\">\n";
  limitBody(velmora::xml::maximumAddress(id), 8);
  out << "<Endianess>LittleEndian</Endianess>\n</FloatReg>\n";
  accessPair(n, id);
  out << "<Float Name=\"" << n << "\">\n";
  descriptionAndLock(record, n);
  out << "<pValue>" << n << "_Reg</pValue>\n"
      << "<pMin>" << n << "_RegMin</pMin>\n"
      << "<pMax>" << n << "_RegMax</pMax>\n"
      << "</Float>\n";
}

// A string has no limit registers: only its access pair and a 4096-byte value register.
void ParameterInfoGeneratorXML::emitString(const VekParameter& record) {
  const std::string n = nameOf(record);
  accessPair(n, record.id);
  out << "<StringReg Name=\"" << n << "\">\n";
  descriptionAndLock(record, n);
  valueBody(record, 4096);
  out << "</StringReg>\n";
}

void ParameterInfoGeneratorXML::emitEnumeration(const VekParameter& record,
                                                const std::vector<EnumInfo::Item>& entries) {
  const std::string n = nameOf(record);
  accessPair(n, record.id);
  out << "<Enumeration Name='" << n << "'>\n";
  descriptionAndLock(record, n);
  // Ordered by value; of two entries with one value the later name stands.
  std::map<int32_t, const std::string*> byValue;
  for (const auto& e : entries) byValue[e.value] = &e.name;
  // Entries come out in ascending value order, one per distinct value: for A=1, B=0, C=1 the list
  // is B (0) then C (1), and A is dropped.
  for (const auto& [value, name] : byValue)
    out << "<EnumEntry Name=\"" << escape(*name) << "\">\n"
        << "<Value>" << value << "</Value>\n"
        << "</EnumEntry>\n";
  out << "<pValue>" << n << "_Reg</pValue>\n"
      << "</Enumeration>\n";
  out << "<IntReg Name=\"" << n << "_Reg\">\n";
  valueBody(record, 4);
  // An unsigned register would read a negative entry (-1) as 4294967295, which no entry has.
  const bool negative = !byValue.empty() && byValue.begin()->first < 0;
  // begin() holds the smallest value, so one test covers every entry; an enumeration with no
  // entries gets Unsigned.
  out << "<Sign>" << (negative ? "Signed" : "Unsigned")
      << "</Sign>\n<Endianess>LittleEndian</Endianess>\n</IntReg>\n";
}

void ParameterInfoGeneratorXML::selectorNode(const std::string& n, const SelectorRange& s) {
  // pSelect names the parameter's register, marking it as depending on this selector.
  out << "<Integer Name='" << n << "_Selector'>\n"
      << "<Value>" << s.value << "</Value>\n"
      << "<Min>" << s.min << "</Min>\n"
      << "<Max>" << s.max << "</Max>\n"
      << "<Inc>" << s.inc << "</Inc>\n"
      << "<pSelect>" << n << "_Reg</pSelect>\n"
      << "</Integer>\n";
}

// Unlike emitInteger, the bounds are written as fixed Min, Max and Inc from the arguments, and no
// limit registers are emitted.
void ParameterInfoGeneratorXML::emitIntegerSelector(const VekParameter& record,
                                                    const SelectorRange& selector, int64_t min,
                                                    int64_t max, int64_t step) {
  const std::string n = nameOf(record);
  selectorNode(n, selector);
  out << "<IntReg Name=\"" << n << "_Reg\">\n";
  valueBody(record, 4);
  out << "<Sign>Signed</Sign>\n<Endianess>LittleEndian</Endianess>\n</IntReg>\n";
  accessPair(n, record.id);
  out << "<Integer Name='" << n << "'>\n";
  descriptionAndLock(record, n);
  out << "<pValue>" << n << "_Reg</pValue>\n"
      << "<Min>" << min << "</Min>\n"
      << "<Max>" << max << "</Max>\n"
      << "<Inc>" << step << "</Inc>\n"
      << "</Integer>\n";
}

void ParameterInfoGeneratorXML::emitFloatSelector(const VekParameter& record,
                                                  const SelectorRange& selector, double min,
                                                  double max) {
  const std::string n = nameOf(record);
  selectorNode(n, selector);
  out << "<FloatReg Name=\"" << n << "_Reg\">\n";
  valueBody(record, 8);
  out << "<Endianess>LittleEndian</Endianess>\n</FloatReg>\n";
  accessPair(n, record.id);
  out << "<Float Name=\"" << n << "\">\n";
  descriptionAndLock(record, n);
  out << "<pValue>" << n << "_Reg</pValue>\n"
      << "<Min>" << formatDouble(min) << "</Min>\n"
      << "<Max>" << formatDouble(max) << "</Max>\n"
      << "</Float>\n";
}

namespace velmora::xml {

namespace {

// child() finds a child by exact name or appends a new one, so each name appears once per level,
// in first-seen order.
struct CategoryNode {
  std::string name;
  std::vector<std::unique_ptr<CategoryNode>> children;
  std::vector<std::string> features;

  CategoryNode& child(const std::string& childName) {
    for (auto& c : children)
      if (c->name == childName) return *c;
    children.push_back(std::make_unique<CategoryNode>());
    children.back()->name = childName;
    return *children.back();
  }
};

// A parameter appears only with a nonzero attrB and a category on this port, and a type from
// PARAM_INT32 to PARAM_ENUM.
bool qualifies(const VekParameter& record, unsigned int port) {
  return record.attrB[port] != 0 && record.category[port] != nullptr &&
         record.type >= PARAM_INT32 && record.type <= PARAM_ENUM;
}

void emitNodes(ParameterInfoGeneratorBase& emitter, const VekParameter& record,
               unsigned int port) {
  switch (record.type) {
    case PARAM_INT32: {
      const IntLimits& l = *record.intLimits;
      emitter.emitInteger(record, l.def[port], l.min[port], l.max[port], l.step[port]);
      break;
    }
    case PARAM_DOUBLE: {
      const DoubleLimits& l = *record.doubleLimits;
      emitter.emitFloat(record, l.def[port], l.min[port], l.max[port], l.step[port]);
      break;
    }
    case PARAM_STRING: emitter.emitString(record); break;
    case PARAM_ENUM: emitter.emitEnumeration(record, record.enumInfo->entries[port]); break;
    default: break;
  }
}

// Child categories are listed before the node's own features. Each child is then written after the
// closing tag, depth first, so the elements form a flat sequence linked by name.
void writeCategory(std::ostream& out, const CategoryNode& node, bool isRoot) {
  out << "<Category Name='" << (isRoot ? std::string("AppletParameters") : node.name) << "'>\n";
  for (const auto& c : node.children) out << "<pFeature>" << c->name << "</pFeature>\n";
  for (const auto& f : node.features) out << "<pFeature>" << f << "</pFeature>\n";
  out << "</Category>\n";
  for (const auto& c : node.children) writeCategory(out, *c, false);
}

}  // namespace

std::string buildDocument(const ParameterRegistry& registry, unsigned int port,
                          const DocumentInfo& info) {
  std::ostringstream out;
  // Numbers in the document never follow the host's locale (no digit grouping).
  out.imbue(std::locale::classic());
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\n"
      << "<RegisterDescription\n"
      << "ModelName=\"" << escape(info.modelName) << "\"\n"
      << "VendorName=\"Zefo\"\n"
      << "StandardNameSpace=\"None\"\n"
      << "SchemaMajorVersion=\"1\"\n"
      << "SchemaMinorVersion=\"0\"\n"
      << "SchemaSubMinorVersion=\"1\"\n"
      << "MajorVersion=\"" << info.majorVersion << "\"\n"
      << "MinorVersion=\"" << info.minorVersion << "\"\n"
      << "SubMinorVersion=\"0\"\n"
      << "ProductGuid=\"0\"\n"
      << "VersionGuid=\"0\"\n"
      << "xmlns=\"http://www.genicam.org/GenApi/Version_1_0\"\n"
      << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
      << "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_0 "
         "GenApiSchema_Version_1_0.xsd\">\n";

  // A parameter whose category name cleans to nothing is filed directly under the root; the others
  // go under one child per cleaned name.
  CategoryNode root;
  root.name = "Root";
  if (isValidPort(port)) {
    for (const auto& [id, recordPtr] : registry.all()) {
      const VekParameter& record = *recordPtr;
      if (!qualifies(record, port)) continue;
      {
        ParameterInfoGeneratorXML emitter(out, port, nullptr);
        emitNodes(emitter, record, port);
      }
      out << "\n";
      const char* categoryName = record.category[port]->name;
      const std::string cleaned = cleanIdentifier(categoryName ? categoryName : "");
      CategoryNode& target = cleaned.empty() ? root : root.child(cleaned);
      // The pFeature name matches the emitted node name only when cleanIdentifier and escape both
      // leave fgName unchanged.
      target.features.push_back(cleanIdentifier(record.fgName));
    }
  }

  out << "<Category Name='Root' NameSpace='Standard'>\n"
      << "<pFeature>AppletParameters</pFeature>\n"
      << "</Category>\n";
  writeCategory(out, root, true);
  out << "<Port Name=\"DevicePort\"></Port>\n"
      << "</RegisterDescription>\n";
  return out.str();
}

std::string buildDocument(const Fg_StdMaster& master, unsigned int port) {
  DocumentInfo info;
  // A null applet name gives an empty model name; without a board, the versions keep
  // DocumentInfo's defaults.
  info.modelName = master.getAppletName() ? master.getAppletName() : "";
  if (const Fg_TessaroBoard* board = master.getBoard()) {
    // The board keeps the design's version as the applet version and revision.
    info.majorVersion = static_cast<unsigned>(board->getAppletVersion());
    info.minorVersion = static_cast<unsigned>(board->getAppletRevision());
  }
  return buildDocument(*master.getRegistry(), port, info);
}

int getParameterInfoXML(const Fg_StdMaster& master, int port, char* buffer,
                        unsigned int* bufferLength) {
  if (!master.getRegistry()) return ERR_TYPE_NOT_AVAILABLE;
  if (!bufferLength) return ERR_INVALID_PARAMETER;
  if (buffer && *bufferLength == 0) return ERR_NO_MEMORY;
  // The per-port tables have two entries; any other port has no description.
  if (port < 0 || !isValidPort(static_cast<unsigned>(port))) return ERR_INVALID_PORT;
  return handOutText(buildDocument(master, static_cast<unsigned>(port)), buffer, bufferLength);
}

// A null buffer only asks for the size. Otherwise the text and its terminating zero must fit: a
// 10-character text needs *bufferLength of 11 or more, and 10 returns ERR_NO_MEMORY. On success
// *bufferLength becomes the length plus one.
int handOutText(const std::string& text, char* buffer, unsigned int* bufferLength) {
  if (!bufferLength) return ERR_INVALID_PARAMETER;
  if (buffer && *bufferLength == 0) return ERR_NO_MEMORY;
  if (text.size() >= UINT_MAX) return ERR_NO_MEMORY;
  const unsigned int length = static_cast<unsigned int>(text.size());
  if (buffer) {
    if (length >= *bufferLength) return ERR_NO_MEMORY;
    std::memcpy(buffer, text.data(), length);
    // Everything after the text is zeroed, which terminates it.
    std::memset(buffer + length, 0, *bufferLength - length);
  }
  *bufferLength = length + 1;
  return 0;
}

}  // namespace velmora::xml
