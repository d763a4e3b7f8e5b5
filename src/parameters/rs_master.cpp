/*
 * Base behaviour shared by every register section. The constructor takes the board and registry
 * from the master, or null for both when there is no master. The optional hooks default to 0
 * (nothing to write) or -1 (not supported). describe runs the text, limit, access and category
 * steps in that order, but the base text, access and limit hooks throw, so any section that is
 * described must override them.
 */
#include "parameters/rs_master.h"

#include <new>
#include <stdexcept>
#include <string>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "feature_blocks/shading_master.h"
#include "parameters/parameter_registry.h"

namespace {
[[noreturn]] void notHere() { throw std::runtime_error("you should not be here. Go away."); }
}  // namespace

RSMaster::RSMaster(Fg_StdMaster* m)
    : board(m ? m->getBoard() : nullptr), master(m), registry(m ? m->getRegistry() : nullptr) {}

RSMaster::~RSMaster() = default;

int RSMaster::writeParameter(unsigned int, int) { return 0; }
int RSMaster::writeAllParameters(unsigned int) { return 0; }
int RSMaster::checkParameter(int, const void*, unsigned int) { return -1; }
int RSMaster::saveParameter(unsigned int, int, const char*, FILE*) { return -1; }
int RSMaster::loadParameter(unsigned int, int, const char*, const Fg_ConfigFileParser&) { return -1; }

// Texts come first, then limits, access and categories, each for the given port.
int RSMaster::describe(unsigned int port, bool applyDefaults) {
  describeTexts();
  describeLimits(port, applyDefaults);
  describeAccess(port);
  describeCategories(port);
  return 0;
}

int RSMaster::describeTexts() { notHere(); }
int RSMaster::describeAccess(unsigned int) { notHere(); }
int RSMaster::describeLimits(unsigned int, bool) { notHere(); }

bool RSMaster::isDualApplet() const { return board && board->isDualApplet(); }
int RSMaster::getActivePort() const { return master->getCurrentPort(); }
void RSMaster::setActivePort(int port) { master->setCurrentPort(port); }

void RSMaster::lookupRegister(uint32_t& handle, const char* registerName, int* bitRange) {
  handle = board ? board->getHwdRegisterByName(registerName, nullptr) : 0;
  if (bitRange) *bitRange = handle ? board->getRegisterBitRange(handle, nullptr) : 0;
}

void RSMaster::lookupPortRegisters(uint32_t (&handles)[2], const char* suffix, int* bitRange) {
  // Only port A's lookup fills bitRange, so the width reported is port A's.
  lookupRegister(handles[0], (std::string("AA") + suffix).c_str(), bitRange);
  if (isDualApplet())
    lookupRegister(handles[1], (std::string("AB") + suffix).c_str(), nullptr);
  else
    handles[1] = handles[0];
}

ShadingMaster* RSMaster::createShadingMaster(int a, int b) {
  // Returns null instead of throwing when the allocation fails.
  return new (std::nothrow) ShadingMaster(a, b, 4096, 2048);
}

int RSMaster::destroyShadingMaster(ShadingMaster* manager) {
  // Deleting a null manager does nothing.
  delete manager;
  return 0;
}
