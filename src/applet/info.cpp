// Info: the applet's identification answers, usable before and after Std_entry.
#include <cstdint>

#include "acquisition/fg_master.h"
#include "applet/process_state.h"
#include "velmora.h"

namespace {

const char kGuid[] = "5e2d9a10-7c41-4b8e-a3f6-1d0b8c27e945";
const char kDescription[] =
    "Acquisition with internal 16bit image processing; supports two BASE configuration "
    "greyscale line scan cameras";
const char kTags[] = "class=acquisition,type=dual,sensortype=line,color=gray,interface=base";
const char kDisplayName[] = "Velmora_Display";

const unsigned char kIcon[] = {
#include "velmora_icon_png.inc"
};

constexpr int kDesignType = 2628;
constexpr int kVersionCode = 0x10002;

void put(intptr_t* out, intptr_t value) {
  if (out) *out = value;
}

intptr_t address(const void* p) { return reinterpret_cast<intptr_t>(p); }

}  // namespace

extern "C" VELMORA_EXPORT int Info(int query, int arg1, int arg2, intptr_t* out1, intptr_t* out2) {
  switch (query) {
    case 0x350:
    case 0x890:
    case 0xA00:
    case 0xB00:
    case 0xC00:
    case 0xD00:
      return 0;
    case 0x411:
      if (arg1 != 0 || arg2 != 0) {
        put(out1, 0);
        put(out2, 0);
      }
      put(out1, static_cast<intptr_t>(sizeof kIcon));
      put(out2, address(kIcon));
      return 0;
    case 0x413:
      put(out2, address(kGuid));
      return 0;
    case 0x700:
      if (arg1 == 0) return 2;
      if (arg1 == 1) return 0;
      return ERR_INVALID_PARAMETER;
    case 0x750:
    case 0x760:
      return 2;
    case 0x800:
      return kVersionCode;
    case 0x870:
      put(out2, 0);
      return 0;
    case 0x880:
      return kDesignType;
    case 0x900:
      put(out1, 0);
      return 0;
    case 0x1000:
      put(out2, address(kDescription));
      return 0;
    case 0x1010:
      put(out2, 0);
      return 0;
    case 0x1020:
      put(out2, address(kTags));
      return 0;
    case 0x1030:
      put(out1, static_cast<intptr_t>(velmora::lastBoardHandle));
      return 0;
    case 0x1040:
      if (!out1) return 0;
      if (out2 && *out2) {
        // out2 is the host's grabber structure; its first word is the applet handle. Only the
        // handle of an open grabber is asked: a freed or foreign one is refused untouched. A
        // structure without a handle (grabber not opened) asks nothing, as without out2.
        if (!Fg_Master::isLive(reinterpret_cast<const void*>(*out2))) return ERR_INVALID_PARAMETER;
        *out1 = static_cast<intptr_t>(reinterpret_cast<Fg_Master*>(*out2)->getDesignHandle());
      }
      *out1 = static_cast<intptr_t>(velmora::lastDesignHandle);
      return 0;
    case 0x1050:
      put(out2, address(kDisplayName));
      return 0;
    default:
      return ERR_NOT_AVAILABLE;
  }
}
