// Fg_AllocShading / Fg_FreeShading and the Shad_ exports: the host's access to the shading
// coefficient managers of the applet's shading section.
#include "acquisition/std_master.h"
#include "applet/guard.h"
#include "feature_blocks/shading_master.h"
#include "parameters/parameter_registry.h"
#include "parameters/rs_master.h"
#include "velmora.h"

namespace {

// Null for a null grabber or one without an applet handle. Otherwise it is the registry's shading
// section, which may itself be null.
RSMaster* shadingSectionOf(Fg_Struct* fg) {
  if (!fg || !fg->appletHandle) return nullptr;
  return velmora::masterOf(fg)->getRegistry()->getShadingSection();
}

// Only a manager that exists is touched: a freed, foreign or null one is refused before
// anything is read through it.
template <class Body>
int onManager(ShadingMaster* m, Body&& body) {
  // The check runs before the guard, so a refused manager returns ERR_INVALID_PARAMETER without
  // any call.
  if (!ShadingMaster::isLive(m)) return ERR_INVALID_PARAMETER;
  return velmora::guarded(body, [](int code) { return code; });
}

}  // namespace

extern "C" {

// Only ports 0 and 1 are accepted. A missing section, a bad port or an exception gives null.
VELMORA_EXPORT ShadingMaster* Fg_AllocShading(Fg_Struct* fg, int value, int port) {
  RSMaster* section = shadingSectionOf(fg);
  if (!section || port < 0 || port > 1) return nullptr;
  return velmora::guarded([&] { return section->createShadingMaster(value, port); },
                          [](int) -> ShadingMaster* { return nullptr; });
}

// Without a section nothing is freed and 0 is returned. Otherwise the section handles the manager,
// a null one included.
VELMORA_EXPORT int Fg_FreeShading(Fg_Struct* fg, ShadingMaster* manager) {
  RSMaster* section = shadingSectionOf(fg);
  if (!section) return 0;
  return velmora::guarded([&] { return section->destroyShadingMaster(manager); },
                          [](int code) { return code; });
}

// Every Shad_ export ignores the grabber: only the manager is checked and used.
VELMORA_EXPORT int Shad_GetAccess(Fg_Struct*, ShadingMaster* m) {
  return onManager(m, [&] { return m->getAccess(); });
}

VELMORA_EXPORT int Shad_FreeAccess(Fg_Struct*, ShadingMaster* m) {
  return onManager(m, [&] { return m->freeAccess(); });
}

VELMORA_EXPORT int Shad_SetSubValueLine(Fg_Struct*, ShadingMaster* m, int x, int channel, float value) {
  return onManager(m, [&] { return m->setSubValue(x, channel, value); });
}

VELMORA_EXPORT int Shad_SetMultValueLine(Fg_Struct*, ShadingMaster* m, int x, int channel, float value) {
  return onManager(m, [&] { return m->setMultValue(x, channel, value); });
}

VELMORA_EXPORT int Shad_SetFixedPatternNoiseLine(Fg_Struct*, ShadingMaster* m, int x, int channel,
                                                 int value) {
  // Any nonzero value turns it on, so 5 acts like 1.
  return onManager(m, [&] { return m->setFixedPatternNoise(x, channel, value != 0); });
}

VELMORA_EXPORT int Shad_GetMaxLine(Fg_Struct*, ShadingMaster* m) {
  return onManager(m, [&] { return m->getCapacity(); });
}

VELMORA_EXPORT int Shad_WriteActLine(Fg_Struct*, ShadingMaster* m, int line) {
  return onManager(m, [&] { return m->writeActLine(line); });
}

}  // extern "C"
