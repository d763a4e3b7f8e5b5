// Nothing thrown inside the applet may cross a C export: allocation failures become -500.
#pragma once

#include <new>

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

}  // namespace velmora
