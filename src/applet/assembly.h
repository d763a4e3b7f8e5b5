#pragma once

class Fg_StdMaster;

namespace velmora {
// Creates the feature sections in their fixed order, describes both ports with defaults and
// pushes every parameter into the registers. Returns 0.
int assembleApplet(Fg_StdMaster* master);
bool directRegisterAccessEnabled();
}  // namespace velmora
