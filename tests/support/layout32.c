/* Compiled for 32-bit targets only: the layout checks in these headers then apply. */
#include "velmora_knee_lut.h"
#include "velmora_param_info.h"

int velmora_layout32(void) { return 0; }
