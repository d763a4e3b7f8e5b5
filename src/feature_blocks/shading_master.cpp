/*
 * Holds per-column shading coefficients in host memory: an offset, a gain and a
 * fixed-pattern-noise mark for each column, up to a capacity fixed at construction, with a
 * negative capacity clamped to zero. Setters refuse indexes outside 0 to capacity-1 and raise
 * usedWidth to one past the highest index written. Each manager joins the process-wide live set
 * when built and leaves it when destroyed, and isLive checks that set. The RGB variant keeps its
 * own offset and gain arrays for three channels. The line variants pass the coefficients on by
 * asking their owning section to write kShadingWriteLineId for their port.
 */
#include "feature_blocks/shading_master.h"

#include <algorithm>

#include "parameters/live_set.h"
#include "parameters/rs_master.h"
#include "velmora_errors.h"

ShadingMaster::ShadingMaster(int alloc, int p, int cap, int construction)
    : offset(static_cast<size_t>(cap > 0 ? cap : 0), 0.0f),
      gain(static_cast<size_t>(cap > 0 ? cap : 0), 1.0f),
      fixedPatternNoise(static_cast<size_t>(cap > 0 ? cap : 0), 0),
      allocValue(alloc), port(p), capacity(cap > 0 ? cap : 0), constructionValue(construction) {
  velmora::liveSet(velmora::LiveKind::ShadingManager).add(this);
}

ShadingMaster::~ShadingMaster() { velmora::liveSet(velmora::LiveKind::ShadingManager).remove(this); }

bool ShadingMaster::isLive(const ShadingMaster* manager) {
  return velmora::liveSet(velmora::LiveKind::ShadingManager).contains(manager);
}

// Back to neutral coefficients: offset 0, gain 1 and no mark, with usedWidth 0 so the manager
// looks unwritten.
void ShadingMaster::reset() {
  std::fill(offset.begin(), offset.end(), 0.0f);
  std::fill(gain.begin(), gain.end(), 1.0f);
  std::fill(fixedPatternNoise.begin(), fixedPatternNoise.end(), 0);
  usedWidth = 0;
}

int ShadingMaster::setSubValue(int x, int, float value) {
  if (!inRange(x)) return ERR_INVALID_PARAMETER;
  offset[x] = value;
  // Example: writing column 9 when usedWidth is 4 makes it 10; a later write to column 2 leaves it
  // at 10.
  widen(x);
  return 0;
}

int ShadingMaster::setMultValue(int x, int, float value) {
  if (!inRange(x)) return ERR_INVALID_PARAMETER;
  gain[x] = value;
  widen(x);
  return 0;
}

float ShadingMaster::getSubValue(int x, int) const { return inRange(x) ? offset[x] : -1.0f; }
float ShadingMaster::getMultValue(int x, int) const { return inRange(x) ? gain[x] : -1.0f; }

uint8_t ShadingMaster::getFixedPatternNoise(int x, int) const {
  return inRange(x) ? fixedPatternNoise[x] : 0;
}

// The plain manager has nowhere to send coefficients, so it reports success.
int ShadingMaster::writeActLine(int) { return 0; }

int ShadingMaster::setFixedPatternNoise(int x, int, bool mark) {
  if (!inRange(x)) return ERR_INVALID_PARAMETER;
  fixedPatternNoise[x] = mark ? 1 : 0;
  widen(x);
  return 0;
}

ShadingMasterRGB::ShadingMasterRGB(int alloc, int p, int cap, int construction)
    : ShadingMaster(alloc, p, cap, construction) {
  // Even slots are offsets starting at 0 and odd slots are gains starting at 1, which matches
  // channelArray's 2*slot + gain layout.
  for (int i = 0; i < 6; ++i) perChannel[i].assign(static_cast<size_t>(capacity), i % 2 ? 1.0f : 0.0f);
}

void ShadingMasterRGB::reset() {
  for (int i = 0; i < 6; ++i) std::fill(perChannel[i].begin(), perChannel[i].end(), i % 2 ? 1.0f : 0.0f);
  usedWidth = 0;
}

// Example: the gain of channel 1 is slot kSlot[1]=2, index 2*2+1=5; the offset of channel 2 is
// slot 1, index 2.
std::vector<float>* ShadingMasterRGB::channelArray(bool gains, int channel) {
  static constexpr int kSlot[3] = {0, 2, 1};  // memory order: channel 0, 2, 1
  if (channel < 0 || channel > 2) return nullptr;
  return &perChannel[2 * kSlot[channel] + (gains ? 1 : 0)];
}

const std::vector<float>* ShadingMasterRGB::channelArray(bool gains, int channel) const {
  // Reuses the non-const lookup, which only computes an address and changes nothing.
  return const_cast<ShadingMasterRGB*>(this)->channelArray(gains, channel);
}

int ShadingMasterRGB::setSubValue(int x, int channel, float value) {
  if (!inRange(x)) return ERR_INVALID_PARAMETER;
  if (auto* a = channelArray(false, channel)) (*a)[x] = value;
  widen(x);
  return 0;
}

int ShadingMasterRGB::setMultValue(int x, int channel, float value) {
  if (!inRange(x)) return ERR_INVALID_PARAMETER;
  if (auto* a = channelArray(true, channel)) (*a)[x] = value;
  widen(x);
  return 0;
}

float ShadingMasterRGB::getSubValue(int x, int channel) const {
  if (!inRange(x)) return -1.0f;
  const auto* a = channelArray(false, channel);
  // A valid column with an unknown channel reads as 0, while a column out of range reads as -1.
  return a ? (*a)[x] : 0.0f;
}

float ShadingMasterRGB::getMultValue(int x, int channel) const {
  if (!inRange(x)) return -1.0f;
  const auto* a = channelArray(true, channel);
  return a ? (*a)[x] : 0.0f;
}

ShadingMasterLineGray12::ShadingMasterLineGray12(RSMaster* o, int alloc, int p, int cap,
                                                 int construction)
    : ShadingMaster(alloc, p, cap, construction), owner(o) {}

int ShadingMasterLineGray12::writeActLine(int) {
  // After detachOwner the owner is null, so the request does nothing and reports 0.
  return owner ? owner->writeParameter(static_cast<unsigned>(port), kShadingWriteLineId) : 0;
}

ShadingMasterLineRGB12::ShadingMasterLineRGB12(RSMaster* o, int alloc, int p, int cap,
                                               int construction)
    : ShadingMasterRGB(alloc, p, cap, construction), owner(o) {}

int ShadingMasterLineRGB12::writeActLine(int) {
  return owner ? owner->writeParameter(static_cast<unsigned>(port), kShadingWriteLineId) : 0;
}
