// Building the object graph of one opened board from an already loaded design.
#pragma once

#include <cstdint>

class Fg_StdMaster;

// The master of a board whose design is loaded, configured and assembled; null with *err set
// when that fails. Std_entry calls it after loading the design.
Fg_StdMaster* Fg_InitialiseCamera(uint32_t boardHandle, uint32_t designHandle, int* err,
                                  bool slaveMode);
