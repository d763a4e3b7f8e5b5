/*
 * Turns every register of the loaded design into a parameter record, built once at construction.
 * Register indexes 1 to n become ids FG_DIRECT_REGISTER_BASE plus the index, named after the
 * register with a DRA_ prefix. Reads go straight to the hardware and writes go straight through,
 * with the record keeping the last value written. Describing the first id places the whole family
 * in one category, and the count passed to the registry tells it how many ids to walk.
 */
#include "parameters/direct_reg.h"

#include <cstdio>
#include <stdexcept>

#include "board/tessaro_board.h"
#include "parameters/parameter_registry.h"
#include "parameters/vek_parameter.h"
#include "velmora_errors.h"
#include "velmora_params.h"

namespace {

// Only records that carry direct register data count; any other id, or a missing registry, is
// treated as no record.
VekParameter* directRecord(ParameterRegistry* registry, int paramId) {
  VekParameter* record = registry ? registry->find(paramId) : nullptr;
  return record && record->directRegInfo ? record : nullptr;
}

}  // namespace

PSDirectReg::PSDirectReg(Fg_StdMaster* m) : RSMaster(m) {
  if (!board || !registry) return;
  const int n = board->getNrOfRegister(nullptr);
  // With no registers, or an error count, no records are made and no count is passed to the
  // registry.
  if (n <= 0) return;
  for (int index = 1; index <= n; ++index) {
    const char* name = board->getRegisterName(index, nullptr);
    if (!name) continue;
    char fgName[512];
    // snprintf cuts names too long for the buffer.
    std::snprintf(fgName, sizeof fgName, "DRA_%s", name);
    const uint32_t handle = board->getHwdRegisterByName(name, nullptr);
    const int direction = board->getRegisterDirection(index, nullptr);
    // The width is asked by index; the design runtime answers indexes and handles alike.
    const int width = board->getRegisterBitRange(static_cast<uint32_t>(index), nullptr);
    auto* record = new VekParameterDirectReg(this, name, fgName, FG_DIRECT_REGISTER_BASE + index,
                                             handle, direction, width);
    // Every port gets the same access, and no record is saved to a configuration.
    const int access = direction == 1 ? 7 : 1;
    for (int port = 0; port < kPortCount; ++port) {
      record->access[port] = access;
      record->attrA[port] = 0;
      record->attrB[port] = 1;
      record->saveToConfig[port] = 0;
    }
    record->description = "No Description for this item.";
    if (firstId == 0) firstId = record->id;
  }
  registry->setDirectRegCount(n);
}

// The registers belong to the whole design: ports A and B read the same; another port is
// refused, as a set is.
int PSDirectReg::getParameter(int paramId, void* value, unsigned int port) {
  VekParameter* record = directRecord(registry, paramId);
  if (!record) return ERR_INVALID_PARAMETER;
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  // A failed read gives -1, whose low word is the documented 0xFFFFFFFF.
  const int64_t read = board->registerRead(record->directRegInfo->registerHandle);
  *static_cast<uint32_t*>(value) = static_cast<uint32_t>(read);
  return 0;
}

// Any value passes: registers take the full 32 bits, and the port is not used.
int PSDirectReg::setParameter(int paramId, const void* value, unsigned int) {
  VekParameter* record = directRecord(registry, paramId);
  if (!record) return ERR_INVALID_PARAMETER;
  const uint32_t v = *static_cast<const uint32_t*>(value);
  record->directRegInfo->lastWritten = v;
  return board->registerWrite(record->directRegInfo->registerHandle, v);
}

int PSDirectReg::describe(unsigned int port, bool) {
  ParameterInfoRecord* category = registry->addCategory(port, nullptr, "Reg. Direct Access");
  if (!category || firstId == 0) return 0;
  registry->addToCategory(firstId, port, category);
  return 0;
}

int PSDirectReg::describeCategories(unsigned int) {
  // This section's category comes only from describe; reaching this path throws
  // std::runtime_error.
  throw std::runtime_error("you should not be here. Go away.");
}
