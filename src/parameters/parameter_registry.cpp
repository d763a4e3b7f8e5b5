/*
 * Central table of the applet's parameters. It owns the sections, indexed in the order added, and
 * the records, keyed by id with the query bits masked off. The high bits of an id choose what a
 * read returns: zero means the value, otherwise the access bits or a limit. A set runs lookup,
 * type conversion and optional checks of port, access, acquisition and limits. It then stores
 * through the record, runs any pending describe, and has the owning section write the register, or
 * every section rewrite, before notifying dependents. Describing asks each section for each port
 * and builds the info tree nodes that the limit and access setters later keep in step.
 */
#include "parameters/parameter_registry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "acquisition/image_control.h"
#include "acquisition/std_master.h"
#include "parameters/rs_master.h"
#include "velmora_errors.h"

ParameterRegistry::ParameterRegistry(Fg_StdMaster* m) : master(m) {}

ParameterRegistry::~ParameterRegistry() { destroySections(); }

// Indexes run 0, 1, 2 in call order; only the last section added as SECTION_SHADING is kept as
// shadingSection.
int ParameterRegistry::addSection(RSMaster* section, int kind) {
  const int index = sectionCount++;
  sections[index] = section;
  if (kind == SECTION_SHADING) shadingSection = section;
  return index;
}

RSMaster* ParameterRegistry::sectionAt(int index) const {
  auto it = sections.find(index);
  return it == sections.end() ? nullptr : it->second;
}

void ParameterRegistry::registerParameter(VekParameter* record) {
  // Ids are unique across sections; a second record under one id is a programming error.
  if (parameters.count(record->id & PARAM_ID_MASK))
    throw std::logic_error("duplicate parameter id " + std::to_string(record->id));
  // The map takes ownership, so the record is deleted along with the registry.
  parameters[record->id & PARAM_ID_MASK].reset(record);
}

VekParameter* ParameterRegistry::find(int id) const {
  // Masking first lets a query id, such as a minimum request, find the same record as the plain
  // id.
  auto it = parameters.find(static_cast<int32_t>(static_cast<uint32_t>(id) & PARAM_ID_MASK));
  return it == parameters.end() ? nullptr : it->second.get();
}

// Linear search in map order; the first record with exactly that name wins.
VekParameter* ParameterRegistry::findByFgName(const char* name) const {
  if (!name) return nullptr;
  for (const auto& [id, record] : parameters)
    if (record->fgName == name) return record.get();
  return nullptr;
}

VekParameter* ParameterRegistry::findByDisplayName(const char* name) const {
  if (!name) return nullptr;
  for (const auto& [id, record] : parameters)
    if (record->displayName == name) return record.get();
  return nullptr;
}

// Walks from the first record, so the cost grows with the index.
VekParameter* ParameterRegistry::recordAt(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  auto it = parameters.begin();
  std::advance(it, index);
  return it->second.get();
}

int ParameterRegistry::idByFgName(const char* name) const {
  const VekParameter* record = findByFgName(name);
  // 0 stands for no such name.
  return record ? record->id : 0;
}

const char* ParameterRegistry::documentationPathOf(const char* fgName) const {
  const VekParameter* record = findByFgName(fgName);
  // Null when the name is unknown or the record has no owning section.
  return record && record->owner ? record->owner->documentationPath(record->id) : nullptr;
}

namespace {

// How a value of the caller's type code travels for a record type. The host's codes: 1 to 4
// integer kinds (int32, uint32, int64, uint64), 5 double, 6 text, -1 the record's own.
enum class Form { None, Cell32, Int64, UInt64, Double, Text, Custom };

// Example: an int32 record read with code 3 travels as Int64 through a temporary cell; with code 5
// it is refused as Form::None.
Form formOf(int recordType, int valueType) {
  switch (recordType) {
    case PARAM_INT32:
    case PARAM_ENUM:
    case PARAM_DIRECT_REGISTER:
      switch (valueType) {
        case -1: case 1: case 2: return Form::Cell32;
        case 3: return Form::Int64;
        case 4: return Form::UInt64;
        default: return Form::None;
      }
    case PARAM_DOUBLE: return valueType == -1 || valueType == 5 ? Form::Double : Form::None;
    case PARAM_STRING: return valueType == -1 || valueType == 6 ? Form::Text : Form::None;
    // A structure of the parameter's own: whatever code the host gives, the value is that
    // structure and only the section can judge it, so no code is refused.
    case PARAM_CUSTOM: return Form::Custom;
    default: return Form::None;
  }
}

// A 32-bit cell handed out as a 64-bit integer: registers are unsigned, everything else signed.
int widen(int recordType, Form form, uint32_t cell, void* value) {
  // Example: the cell 0xFFFFFFFF reads as 4294967295 from a register record but as -1 from an
  // int32 record, and a uint64 request refuses that -1 with ERR_OUT_OF_RANGE.
  const int64_t v = recordType == PARAM_DIRECT_REGISTER ? int64_t{cell}
                                                        : int64_t{static_cast<int32_t>(cell)};
  if (form == Form::UInt64) {
    if (v < 0) return ERR_OUT_OF_RANGE;
    const uint64_t u = static_cast<uint64_t>(v);
    std::memcpy(value, &u, sizeof u);
  } else {
    std::memcpy(value, &v, sizeof v);
  }
  return 0;
}

// A 64-bit integer taken into a 32-bit cell, refused when the cell cannot hold it.
int narrow(int recordType, Form form, const void* value, uint32_t* cell) {
  // Example: an int64 of 3000000000 fits a register cell but not an int32 record, which gets
  // ERR_OUT_OF_RANGE; a negative int64 never fits a register.
  const bool unsignedCell = recordType == PARAM_DIRECT_REGISTER;
  const int64_t lo = unsignedCell ? 0 : INT32_MIN;
  const int64_t hi = unsignedCell ? int64_t{UINT32_MAX} : int64_t{INT32_MAX};
  if (form == Form::UInt64) {
    uint64_t u;
    std::memcpy(&u, value, sizeof u);
    if (u > static_cast<uint64_t>(hi)) return ERR_OUT_OF_RANGE;
    *cell = static_cast<uint32_t>(u);
    return 0;
  }
  int64_t v;
  std::memcpy(&v, value, sizeof v);
  if (v < lo || v > hi) return ERR_OUT_OF_RANGE;
  *cell = static_cast<uint32_t>(v);
  return 0;
}

}  // namespace

int ParameterRegistry::getParameter(int id, void* value, unsigned int port, int valueType) {
  VekParameter* record = find(id);
  if (!record || !value) return ERR_INVALID_PARAMETER;
  // The bits outside PARAM_ID_MASK select the query; zero means the value itself.
  const uint32_t query = static_cast<uint32_t>(id) & ~PARAM_ID_MASK;
  if (query == 0) {
    // Only types up to PARAM_DIRECT_REGISTER are read through the registry; later types get
    // ERR_TYPE_NOT_AVAILABLE.
    if (record->type > PARAM_DIRECT_REGISTER) return ERR_TYPE_NOT_AVAILABLE;
    const Form form = formOf(record->type, valueType);
    if (form == Form::None) return ERR_INVALID_PARAMETER;
    // The 32-bit, double and text forms go straight into the caller's buffer; only the 64-bit
    // forms need the cell below and a widening copy.
    if (form != Form::Int64 && form != Form::UInt64)
      return record->owner->getParameter(record->id, value, port);
    // Room for whatever a section stores for an integer record.
    alignas(8) unsigned char cell[64] = {};
    const int result = record->owner->getParameter(record->id, cell, port);
    if (result != 0) return result;
    uint32_t v;
    std::memcpy(&v, cell, sizeof v);
    return widen(record->type, form, v, value);
  }
  // Per-port arrays have two entries: the information queries refuse any other port.
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // The access bits and the integer limits are int32 values, the double limits doubles.
  const int answerType = query == PARAM_QUERY_ACCESS || record->type == PARAM_ENUM ? PARAM_INT32
                                                                                   : record->type;
  if (query != PARAM_QUERY_ACCESS && answerType != PARAM_INT32 && answerType != PARAM_DOUBLE)
    return ERR_NOT_AVAILABLE;
  const Form form = formOf(answerType, valueType);
  if (form == Form::None) return ERR_INVALID_PARAMETER;
  // Any query other than access or minimum gets the maximum.
  const bool minimum = query == PARAM_QUERY_MIN;
  int32_t answer = 0;
  if (query == PARAM_QUERY_ACCESS) {
    answer = record->access[port];
  } else if (record->type == PARAM_INT32) {
    answer = minimum ? record->intLimits->min[port] : record->intLimits->max[port];
  } else if (record->type == PARAM_DOUBLE) {
    *static_cast<double*>(value) =
        minimum ? record->doubleLimits->min[port] : record->doubleLimits->max[port];
    return 0;
  } else {
    const auto& entries = record->enumInfo->entries[port];
    // An empty list has no first or last value to give.
    if (entries.empty()) return ERR_NOT_AVAILABLE;
    // Minimum and maximum are the first and last entries in list order, not the smallest and
    // largest values; for the two-tap readout list they are SMODE_UNCHANGED and SMODE_TAB2_2.
    answer = minimum ? entries.front().value : entries.back().value;
  }
  if (form == Form::Cell32) {
    std::memcpy(value, &answer, sizeof answer);
    return 0;
  }
  // Widened as a signed int32, so a uint64 request refuses a negative limit.
  return widen(PARAM_INT32, form, static_cast<uint32_t>(answer), value);
}

// The checks run in this order, so a read-only record reports ERR_READ_ONLY even when its value is
// also out of range.
int ParameterRegistry::validate(VekParameter* record, const void* value, unsigned int port,
                                int valueType) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  if (!(record->access[port] & ACCESS_WRITE)) return ERR_READ_ONLY;
  if (heldByAcquisition(record, port)) return ERR_ACQUISITION_ACTIVE;
  return checkValue(record, value, port, valueType);
}

// True only while the port's DMA transfer runs and the record lacks the write-while-acquiring bit;
// with no master or image control, nothing is held.
bool ParameterRegistry::heldByAcquisition(const VekParameter* record, unsigned int port) const {
  return isValidPort(port) && !(record->access[port] & ACCESS_WRITE_WHILE_ACQUIRING) && master &&
         master->getImageControl() && master->getImageControl()->getImageDMATransferActive(port);
}

int ParameterRegistry::checkValue(VekParameter* record, const void* value, unsigned int port,
                                  int valueType) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // -1 and codes 1 to 4 count as integers; 64-bit values reach here already narrowed and carry
  // code -1.
  const bool integerType = valueType == -1 || (valueType >= 1 && valueType <= 4);
  switch (record->type) {
    case PARAM_INT32: {
      if (!integerType) return ERR_INVALID_PARAMETER;
      const int32_t v = *static_cast<const int32_t*>(value);
      const IntLimits& l = *record->intLimits;
      if (v < l.min[port] || v > l.max[port]) return ERR_OUT_OF_RANGE;
      // A step of 0 or -1 means no step; otherwise the value must be a multiple of the step
      // itself, not of its distance from the minimum. Example: step 4 accepts 12 and refuses 10
      // with ERR_NOT_ON_STEP.
      if (l.step[port] != 0 && l.step[port] != -1 && v % l.step[port] != 0) return ERR_NOT_ON_STEP;
      return 0;
    }
    case PARAM_DOUBLE: {
      if (valueType != -1 && valueType != 5) return ERR_INVALID_PARAMETER;
      const double v = *static_cast<const double*>(value);
      // NaN compares false against both limits; it is no value within them.
      if (std::isnan(v)) return ERR_OUT_OF_RANGE;
      if (v < record->doubleLimits->min[port]) return ERR_OUT_OF_RANGE;
      if (v > record->doubleLimits->max[port]) return ERR_OUT_OF_RANGE;
      return 0;
    }
    case PARAM_STRING: return valueType == -1 || valueType == 6 ? 0 : ERR_INVALID_PARAMETER;
    // Any 32-bit pattern is a valid register value.
    case PARAM_DIRECT_REGISTER: return 0;
    case PARAM_ENUM: {
      if (!integerType) return ERR_INVALID_PARAMETER;
      const auto& entries = record->enumInfo->entries[port];
      // An empty list accepts no value.
      if (entries.empty()) return ERR_OUT_OF_RANGE;
      const int32_t v = *static_cast<const int32_t*>(value);
      for (const auto& e : entries)
        if (e.value == v) return 0;
      return ERR_OUT_OF_RANGE;
    }
    case PARAM_CUSTOM: return record->owner->checkParameter(record->id, value, port);
    default: return ERR_TYPE_NOT_AVAILABLE;
  }
}

int ParameterRegistry::setParameter(int id, const void* value, unsigned int port, bool check,
                                    int valueType) {
  VekParameter* record = find(id);
  if (!record || !value) return ERR_INVALID_PARAMETER;
  // With linked ports only port 0 can be addressed, and every value is stored there.
  if (master && master->getLinkedPorts() && port != 0) return ERR_INVALID_PORT;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Read before the store, so a set that switches the current port can be noticed below.
  const int activePort = master ? master->getCurrentPort() : 0;
  // Never read more than the caller's type holds: a wider integer is narrowed to the cell or
  // refused, a type that does not fit the record is refused whether checking or not.
  const Form form = formOf(record->type, valueType);
  // Records of types after PARAM_DIRECT_REGISTER go on even when their form is None.
  if (form == Form::None && record->type <= PARAM_DIRECT_REGISTER) return ERR_INVALID_PARAMETER;
  uint32_t narrowed = 0;
  if (form == Form::Int64 || form == Form::UInt64) {
    const int result = narrow(record->type, form, value, &narrowed);
    if (result != 0) return result;
    // From here on the value is the narrowed cell, checked and stored as a 32-bit value of the
    // record's own type.
    value = &narrowed;
    valueType = -1;
  }
  // Without check, write access, running acquisition and limits are all skipped.
  if (check) {
    const int result = validate(record, value, port, valueType);
    if (result != 0) return result;
  }
  if (record->type <= PARAM_DIRECT_REGISTER) {
    const int result = record->set(port, value);
    if (result != 0) return result;
  }
  // A pending describe, such as one left by setGlobalAccess, runs across all ports before any
  // write.
  if (describeNeeded) describeAll(false, -1);
  // This branch and the next rewrite whole sections and return without notifying dependents.
  if (record->rewriteAllOnChange) return writeAll(port);
  // On a single applet, a set that moved the current port rewrites every section for the new port.
  if (master && master->getCurrentPort() != activePort && !master->isDualApplet())
    return writeAll(static_cast<unsigned>(master->getCurrentPort()));
  // The value is in the cache whether its register write succeeded or not, so the dependents
  // follow it either way; the write's failure is the one reported.
  const int result = record->owner->writeParameter(port, record->id);
  const int propagated = propagate(record->id, port);
  return result != 0 ? result : propagated;
}

// Kind 0 writes the target (with the flag, every parameter of its section); kind 1 describes the
// target's section for the port (with the flag, every section on every port); other kinds do
// nothing. The result of the last dependent handled is the one returned.
int ParameterRegistry::propagate(int sourceId, unsigned int port) {
  VekParameter* source = find(sourceId);
  if (!source) return 0;
  int result = 0;
  for (size_t i = 0; i < source->dependents.size(); ++i) {
    const DependencyEntry dep = source->dependents[i];
    VekParameter* target = find(dep.targetId);
    if (!target || !target->owner) continue;
    RSMaster* section = target->owner;
    if (dep.kind == 0) {
      result = dep.flag ? section->writeAllParameters(port) : section->writeParameter(port, dep.targetId);
    } else if (dep.kind == 1) {
      if (dep.flag) {
        describeAll(false, -1);
        result = 0;
      } else {
        result = section->describe(port, false);
      }
    }
  }
  return result;
}

// Adds up the section results, so 0 when every section returned 0.
int ParameterRegistry::writeAll(unsigned int port) {
  int sum = 0;
  for (auto& [index, section] : sections)
    if (section) sum += section->writeAllParameters(port);
  return sum;
}

// -1 means every port from 0 to kPortCount-1; each port is marked complete once all sections have
// described it, and the pending flag clears even when only one port was asked for.
int ParameterRegistry::describeAll(bool applyDefaults, int port) {
  if (port < -1 || port >= kPortCount) return ERR_INVALID_PORT;
  const int first = port == -1 ? 0 : port;
  const int last = port == -1 ? kPortCount - 1 : port;
  for (int p = first; p <= last; ++p) {
    for (auto& [index, section] : sections)
      if (section) section->describe(static_cast<unsigned>(p), applyDefaults);
    description.markComplete(p);
  }
  describeNeeded = false;
  return 0;
}

// The sections are owned here; shadingSection is cleared with them, so it never points at a
// deleted section.
void ParameterRegistry::destroySections() {
  for (auto& [index, section] : sections) delete section;
  sections.clear();
  shadingSection = nullptr;
}

// An unknown source is ignored without error, and an identical entry is kept only once.
void ParameterRegistry::addDependency(int kind, int sourceId, int targetId, int flag) {
  VekParameter* source = find(sourceId);
  if (!source) return;
  const DependencyEntry entry{kind, targetId, flag};
  for (const auto& e : source->dependents)
    if (e == entry) return;
  source->dependents.push_back(entry);
}

int ParameterRegistry::setDescription(int id, const char* text) {
  VekParameter* record = find(id);
  if (!record) return ERR_INVALID_PARAMETER;
  // Null text becomes empty.
  record->description = text ? text : "";
  return 0;
}

// Searches the category that addToCategory recorded for that port.
ParameterInfoRecord* ParameterRegistry::nodeOf(const VekParameter* record, unsigned int port) {
  return ParameterInfoTree::findNode(record->category[port], record->id, static_cast<int>(port));
}

int ParameterRegistry::setAccess(int id, unsigned int port, int access, int attrA, int attrB,
                                 int saveToConfig) {
  VekParameter* record = find(id);
  if (!record) return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // A nonzero global access replaces every record's access except that of the global access record
  // itself.
  if (globalAccess != 0 && id != FG_GLOBAL_ACCESS_ID) access = globalAccess;
  record->access[port] = access;
  record->attrA[port] = attrA;
  record->attrB[port] = attrB;
  record->saveToConfig[port] = saveToConfig;
  // A record already placed in the tree has its node updated as well, so node and record agree.
  if (ParameterInfoRecord* node = nodeOf(record, port)) {
    node->access = access;
    node->attrA = attrA;
    node->attrB = attrB;
  }
  return 0;
}

// Example: PSWindow's height call passes its lines per clock as both minimum and step, with 65535
// as the maximum.
int ParameterRegistry::setIntLimits(int id, unsigned int port, int min, int max, int step, int def,
                                    bool apply) {
  VekParameter* record = find(id);
  if (!record || !record->intLimits) return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  IntLimits& l = *record->intLimits;
  l.min[port] = min;
  l.max[port] = max;
  l.step[port] = step;
  l.def[port] = def;
  if (ParameterInfoRecord* node = nodeOf(record, port)) node->u.integer = {min, max, step};
  // apply stores the default only through record->set; no register is written here.
  if (apply) record->set(port, &def);
  return 0;
}

int ParameterRegistry::setDoubleLimits(int id, unsigned int port, double min, double max,
                                       double step, double def, bool apply) {
  VekParameter* record = find(id);
  if (!record || !record->doubleLimits) return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  DoubleLimits& l = *record->doubleLimits;
  l.min[port] = min;
  l.max[port] = max;
  l.step[port] = step;
  l.def[port] = def;
  if (ParameterInfoRecord* node = nodeOf(record, port)) node->u.floating = {min, max, step};
  if (apply) record->set(port, &def);
  return 0;
}

int ParameterRegistry::refreshEnumNode(VekParameter* record, unsigned int port) {
  ParameterInfoRecord* node = nodeOf(record, port);
  if (!node) return 0;
  const auto& entries = record->enumInfo->entries[port];
  // Resizes the node to the list, then fills its entries in order, stopping at the first failure
  // and returning that code.
  int result = ParameterInfoTree::resizeEnumEntries(node, static_cast<int>(entries.size()));
  for (size_t i = 0; result == 0 && i < entries.size(); ++i)
    result = ParameterInfoTree::setEnumEntry(
        node, static_cast<int>(i), entries[i].name.c_str(), entries[i].value,
        entries[i].description ? entries[i].description->c_str() : nullptr);
  return result;
}

int ParameterRegistry::setEnumEntries(int id, unsigned int port, const EnumEntry* entries,
                                      int count, int def, bool apply) {
  VekParameter* record = find(id);
  if (!record || !record->enumInfo || count < 0 || (count > 0 && !entries))
    return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Names and descriptions are copied, so the caller's array, such as the stack array in a
  // describeLimits, may go away once this returns; a null name becomes empty.
  auto& list = record->enumInfo->entries[port];
  list.clear();
  list.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    list.push_back({entries[i].name ? entries[i].name : "", entries[i].value,
                    entries[i].description ? std::make_unique<std::string>(entries[i].description)
                                           : nullptr});
  record->enumInfo->def[port] = def;
  refreshEnumNode(record, port);
  if (apply) record->set(port, &def);
  return 0;
}

int ParameterRegistry::setStringValue(int id, unsigned int port, const char* value,
                                      const char* fileFilter, bool apply) {
  VekParameter* record = find(id);
  if (!record || !record->stringInfo) return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // A null value or filter becomes an empty string.
  record->stringInfo->value[port] = value ? value : "";
  record->stringInfo->fileFilter[port] = fileFilter ? fileFilter : "";
  if (ParameterInfoRecord* node = nodeOf(record, port)) ParameterInfoTree::setFileFilter(node, fileFilter);
  if (apply) record->set(port, record->stringInfo->value[port].c_str());
  return 0;
}

ParameterInfoRecord* ParameterRegistry::addCategory(unsigned int port, ParameterInfoRecord* parent,
                                                    const char* name) {
  return description.addCategory(static_cast<int>(port), parent, name);
}

// The node takes the limits and access as they stand at this call; later setters update it through
// nodeOf.
int ParameterRegistry::addNodes(VekParameter* record, unsigned int port,
                                ParameterInfoRecord* category) {
  const int p = static_cast<int>(port);
  const char* display = record->displayName.c_str();
  const char* fg = record->fgName.c_str();
  const int access = record->access[port], a = record->attrA[port], b = record->attrB[port];
  switch (record->type) {
    case PARAM_INT32: {
      const IntLimits& l = *record->intLimits;
      description.addIntegerNode(p, category, display, fg, l.min[port], l.max[port], l.step[port],
                                 access, a, b, record->unitText(), record->id);
      return 0;
    }
    case PARAM_DOUBLE: {
      const DoubleLimits& l = *record->doubleLimits;
      description.addFloatNode(p, category, display, fg, l.min[port], l.max[port], l.step[port],
                               access, a, b, record->unitText(), record->id);
      return 0;
    }
    case PARAM_STRING:
      description.addStringNode(p, category, display, fg,
                                record->stringInfo->fileFilter[port].c_str(), access, a, b,
                                record->unitText(), record->id);
      return 0;
    case PARAM_ENUM: {
      const auto& entries = record->enumInfo->entries[port];
      // If the node cannot be made, no entries are written and 0 is still returned.
      if (!description.addEnumerationNode(p, category, display, fg,
                                          static_cast<int>(entries.size()), access, a, b,
                                          record->unitText(), record->id))
        return 0;
      return refreshEnumNode(record, port);
    }
    case PARAM_DIRECT_REGISTER:
      // One call places the whole family of direct register parameters.
      for (int rid = 50001; rid <= 50000 + directRegCount; ++rid) {
        VekParameter* r = find(rid);
        if (!r || !r->directRegInfo) continue;
        r->category[port] = category;
        const int width = r->directRegInfo->bitWidth;
        // Example: 12 bits give a maximum of 4095 and the display name gets (12); 32 bits give all
        // ones, which is -1 as an int32.
        const int32_t max = width >= 32 ? static_cast<int32_t>(0xFFFFFFFFu)
                                        : static_cast<int32_t>((1u << (width > 0 ? width : 0)) - 1u);
        char name[512];
        std::snprintf(name, sizeof name, "%s (%d)", r->displayName.c_str(), width);
        description.addIntegerNode(p, category, name, r->fgName.c_str(), 0, max, 1,
                                   r->access[port], 1, 1, nullptr, r->id);
      }
      return 0;
    default: return 0;  // custom parameters get no node
  }
}

int ParameterRegistry::addToCategory(int id, unsigned int port, ParameterInfoRecord* category) {
  if (!category) return ERR_INVALID_PARAMETER;
  VekParameter* record = find(id);
  if (!record) return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // Recorded before the nodes are made, so later limit and access changes can find the node
  // through nodeOf.
  record->category[port] = category;
  return addNodes(record, port, category);
}

void ParameterRegistry::setGlobalAccess(int value) {
  if (value == globalAccess) return;
  globalAccess = value;
  // The tree is rebuilt at the next setParameter, or at any describeAll.
  describeNeeded = true;
}
