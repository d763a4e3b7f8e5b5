/*
 * Builds the per-parameter records that a registry holds. The constructor copies the names and
 * allocates only the info block that the type selects. If the owner has a registry, it then
 * registers the record there. set forwards a value to the owner by the record's id. The
 * direct-register subclass fills its register info after the base is built, keeps the record out
 * of saved files, and refuses a set before forwarding it.
 */
#include "parameters/vek_parameter.h"

#include "parameters/parameter_registry.h"
#include "parameters/rs_master.h"

// A null name becomes the empty text, but a null unit stays null. Registration comes last, so the
// registry sees the info block already allocated.
VekParameter::VekParameter(RSMaster* o, int t, const char* display, const char* fg, int i,
                           const char* u, bool rewriteAll)
    : registry(o ? o->getRegistry() : nullptr),
      displayName(display ? display : ""),
      fgName(fg ? fg : ""),
      unit(u ? std::make_unique<std::string>(u) : nullptr),
      id(i),
      rewriteAllOnChange(rewriteAll),
      type(t),
      owner(o) {
  switch (type) {
    case PARAM_INT32: intLimits = std::make_unique<IntLimits>(); break;
    case PARAM_DOUBLE: doubleLimits = std::make_unique<DoubleLimits>(); break;
    case PARAM_STRING: stringInfo = std::make_unique<StringInfo>(); break;
    case PARAM_ENUM: enumInfo = std::make_unique<EnumInfo>(); break;
    case PARAM_CUSTOM: customInfo = std::make_unique<uint8_t>(0); break;
    case PARAM_DIRECT_REGISTER:
      directRegInfo = std::make_unique<DirectRegInfo>();
      // This points into displayName's buffer, so it stays valid only while displayName is left
      // unchanged.
      directRegInfo->registerName = this->displayName.c_str();
      break;
    default: break;
  }
  if (registry) registry->registerParameter(this);
}

VekParameter::~VekParameter() = default;

int VekParameter::set(unsigned int port, const void* value) {
  // The owner takes the value before the port, in the opposite order to this method's parameters.
  return owner->setParameter(id, value, port);
}

VekParameterDirectReg::VekParameterDirectReg(RSMaster* o, const char* registerName,
                                             const char* fg, int i, uint32_t registerHandle,
                                             int direction, int bitWidth)
    : VekParameter(o, PARAM_DIRECT_REGISTER, registerName, fg, i, nullptr, false) {
  directRegInfo->direction = direction;
  directRegInfo->registerHandle = registerHandle;
  directRegInfo->bitWidth = bitWidth;
  // Only a saveToConfig of 1 puts a record into a saved file, so both ports stay out.
  saveToConfig[0] = saveToConfig[1] = 0;
}

int VekParameterDirectReg::set(unsigned int port, const void* value) {
  // The handle is checked first, so a record with neither a handle nor direction 1 returns -2031.
  if (directRegInfo->registerHandle == 0) return -2031;
  if (directRegInfo->direction != 1) return -8010;
  return VekParameter::set(port, value);
}
