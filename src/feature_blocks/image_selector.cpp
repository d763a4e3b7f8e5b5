#include "feature_blocks/image_selector.h"

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "velmora_params.h"

namespace {

const ParamSpec kSelectorParams[] = {
    {.id = FG_IMG_SELECT_PERIOD, .fgName = "FG_IMG_SELECT_PERIOD",
     .displayName = "Image select period", .type = PARAM_INT32,
     .description = "Select the length of an image sequence. Only a single image of the sequence "
                    "is grabbed.",
     .access = 7, .attrA = 1, .attrB = 1, .save = 1},
    {.id = FG_IMG_SELECT, .fgName = "FG_IMG_SELECT", .displayName = "Image select",
     .type = PARAM_INT32,
     .description = "Defines which image of the image sequence is grabbed.", .access = 7,
     .attrA = 1, .attrB = 1, .save = 1},
};

const CategorySpec kSelectorCategories[] = {
    {"Image Selector", -1, {FG_IMG_SELECT_PERIOD, FG_IMG_SELECT}},
};

// 2^bits as a signed limit; a register of 31 bits or more is capped at the largest int32
// instead of wrapping to a negative maximum.
int64_t powerOfTwo(int bits) { return bits <= 0 ? 1 : bits >= 31 ? INT64_C(0x80000000) : INT64_C(1) << bits; }
int32_t capped(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v); }

}  // namespace

// ---- register side ----

RSImageSelector::RSImageSelector(Fg_StdMaster* m) : RSMaster(m) { RSImageSelector::resetDefaults(); }

void RSImageSelector::resetDefaults() {
  for (unsigned p = 0; p < 2; ++p) {
    selectPeriod[p] = 1;
    select[p] = 0;
  }
}

// The selector's register writes never fail the set: the stored value stays and is written
// again with the next rewrite.
int RSImageSelector::writeParameter(unsigned int port, int paramId) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  uint32_t* regs;
  uint32_t value;
  switch (paramId) {
    case FG_IMG_SELECT_PERIOD: regs = periodReg; value = selectPeriod[port] - 1; break;
    case FG_IMG_SELECT: regs = selectReg; value = select[port]; break;
    default: return ERR_NOT_HANDLED;
  }
  // A refused register write is reported, not turned into success; linked ports still write
  // both register sets.
  if (!master->getLinkedPorts()) return board->registerWrite(regs[port], value);
  const int a = board->registerWrite(regs[0], value);
  const int b = board->registerWrite(regs[1], value);
  return a != 0 ? a : b;
}

int RSImageSelector::writeAllParameters(unsigned int port) {
  const int period = writeParameter(port, FG_IMG_SELECT_PERIOD);
  const int selection = writeParameter(port, FG_IMG_SELECT);
  return period < 0 || selection < 0 ? -1 : 0;
}

// ---- parameter side ----

PSImageSelector::PSImageSelector(Fg_StdMaster* m)
    : TableSection(kSelectorParams, kSelectorCategories,
                   "feature_blocks/PSImageSelector/PSImageSelector.html", m) {
  lookupPortRegisters(selectReg, "ImgSelect");
  lookupPortRegisters(periodReg, "ImgSelectPeriod");
}

void* PSImageSelector::cacheOf(int paramId, unsigned int port) {
  switch (paramId) {
    case FG_IMG_SELECT_PERIOD: return &selectPeriod[port];
    case FG_IMG_SELECT: return &select[port];
    default: return nullptr;
  }
}

int PSImageSelector::describeLimits(unsigned int port, bool apply) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  int err = 0;
  const int periodBits = board->getRegisterBitRange(periodReg[0], &err);
  const int selectBits = board->getRegisterBitRange(selectReg[0], &err);
  registry->setIntLimits(FG_IMG_SELECT_PERIOD, port, 1, capped(powerOfTwo(periodBits)), 1, 1, apply);
  registry->setIntLimits(FG_IMG_SELECT, port, 0, capped(powerOfTwo(selectBits) - 1), 1, 0, apply);
  return 0;
}
