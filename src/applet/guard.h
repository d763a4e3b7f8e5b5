// Nothing thrown inside the applet may cross a C export: allocation failures become -500.
#pragma once

#include <new>

#include "acquisition/std_master.h"
#include "velmora.h"
#include "velmora_errors.h"

namespace velmora {

template <class Body, class OnError>
auto guarded(Body&& body, OnError&& onError) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onError(ERR_NO_MEMORY);
  } catch (...) {
    return onError(ERR_NO_MEMORY);
  }
}

// The applet handle in the first word of the host's grabber structure.
inline Fg_StdMaster* masterOf(Fg_Struct* fg) { return static_cast<Fg_StdMaster*>(fg->appletHandle); }

// An export whose result, or the failure of an exception, is the master's last error.
template <class Body>
int storing(Fg_StdMaster* master, Body&& body) {
  return guarded([&] { return master->setLastError(body()); },
                 [&](int code) { return master->setLastError(code); });
}

}  // namespace velmora
