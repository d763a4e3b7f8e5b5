// The Fg_ exports: thin forwarders from the host's grabber structure to the master.
#include "acquisition/std_master.h"
#include "applet/guard.h"
#include "board/tessaro_board.h"
#include "parameters/parameter_registry.h"
#include "velmora.h"

namespace {

using velmora::masterOf;
using velmora::storing;

// Runs the body and returns onError in place of any exception, without touching the last error.
template <class Body>
auto plain(Body&& body, decltype(body()) onError) {
  return velmora::guarded(body, [&](int) { return onError; });
}

// An export that stores its own result (a picture number is stored as 0): a failure of an
// exception is stored and returned like any other.
template <class Body>
int storingOwn(Fg_StdMaster* master, Body&& body) {
  return velmora::guarded(body, [&](int code) { return master->setLastError(code); });
}

}  // namespace

extern "C" {

// Read from the board; the result is not stored as the last error.
VELMORA_EXPORT int Fg_getAppletId(Fg_Struct* fg) { return masterOf(fg)->getBoard()->getAppletId(); }

VELMORA_EXPORT int Fg_setParameterWithType(Fg_Struct* fg, int paramId, const void* value,
                                           unsigned int port, int type) {
  Fg_StdMaster* m = masterOf(fg);
  // The registry's result, or the code of an exception, becomes the last error.
  return storing(m, [&] { return m->setParameter(paramId, value, port, type); });
}

VELMORA_EXPORT int Fg_getParameterWithType(Fg_Struct* fg, int paramId, void* value,
                                           unsigned int port, int type) {
  Fg_StdMaster* m = masterOf(fg);
  return storing(m, [&] { return m->getParameter(paramId, value, port, type); });
}

VELMORA_EXPORT int Fg_getNrOfParameter(Fg_Struct* fg) { return masterOf(fg)->getRegistry()->count(); }

// An index with no record gives id 0 here and a null name below.
VELMORA_EXPORT int Fg_getParameterId(Fg_Struct* fg, int index) {
  const VekParameter* record = masterOf(fg)->getRegistry()->recordAt(index);
  return record ? record->id : 0;
}

VELMORA_EXPORT const char* Fg_getParameterName(Fg_Struct* fg, int index) {
  const VekParameter* record = masterOf(fg)->getRegistry()->recordAt(index);
  return record ? record->fgName.c_str() : nullptr;
}

VELMORA_EXPORT int Fg_getParameterIdByName(Fg_Struct* fg, const char* name) {
  return masterOf(fg)->getRegistry()->idByFgName(name);
}

// Describes the port afresh on each call. A failing description or an exception gives 0; otherwise
// the result is the port's description root as an integer.
VELMORA_EXPORT intptr_t Fg_getParameterInfo(Fg_Struct* fg, int port) {
  ParameterRegistry* registry = masterOf(fg)->getRegistry();
  return plain(
      [&]() -> intptr_t {
        if (registry->describeAll(false, port) != 0) return 0;
        return reinterpret_cast<intptr_t>(registry->getDescription().rootOf(port));
      },
      intptr_t{0});
}

VELMORA_EXPORT int Fg_getStatusEx(Fg_Struct* fg, int param, int data, unsigned int dmaIndex,
                                  VelmoraMemHandle memHandle) {
  Fg_StdMaster* m = masterOf(fg);
  // The status is returned without being stored. Only an exception's code, or an index the master
  // refuses, reaches the last error.
  return storingOwn(m, [&] { return m->Fg_getStatusEx(param, data, dmaIndex, memHandle); });
}

VELMORA_EXPORT int Fg_AcquireEx(Fg_Struct* fg, unsigned int dmaIndex, int picCount, int mode,
                                VelmoraMemHandle memHandle) {
  Fg_StdMaster* m = masterOf(fg);
  // The master stores its own result as well, so storing here stores the same code again.
  return storing(m, [&] { return m->Fg_AcquireEx(dmaIndex, picCount, mode, memHandle); });
}

VELMORA_EXPORT int Fg_stopAcquireEx(Fg_Struct* fg, unsigned int dmaIndex, VelmoraMemHandle memHandle) {
  Fg_StdMaster* m = masterOf(fg);
  return storing(m, [&] { return m->Fg_stopAcquireEx(dmaIndex, memHandle); });
}

VELMORA_EXPORT int Fg_getLastPicNumberEx(Fg_Struct* fg, unsigned int dmaIndex,
                                         VelmoraMemHandle memHandle) {
  Fg_StdMaster* m = masterOf(fg);
  // The picture number is returned as is while the master keeps 0 as the last error; storing here
  // would overwrite it with the number.
  return storingOwn(m, [&] { return m->Fg_getLastPicNumberEx(dmaIndex, memHandle); });
}

VELMORA_EXPORT int Fg_getLastPicNumberBlockingEx(Fg_Struct* fg, int picNr, unsigned int dmaIndex,
                                                 int timeout, VelmoraMemHandle memHandle) {
  Fg_StdMaster* m = masterOf(fg);
  return storingOwn(m, [&] {
    return m->Fg_getLastPicNumberBlockingEx(picNr, dmaIndex, timeout, memHandle);
  });
}

// A null grabber or handle is a no-op that returns 0. Deleting the master deletes its board and
// the objects built around it.
VELMORA_EXPORT int Fg_FreeGrabber(Fg_Struct* fg) {
  if (!fg || !fg->appletHandle) return 0;
  delete masterOf(fg);
  return 0;
}

// The code from the last call that stored one on this master, from any thread.
VELMORA_EXPORT int Fg_getLastErrorNumber(Fg_Struct* fg) { return masterOf(fg)->getLastError(); }

}  // extern "C"
