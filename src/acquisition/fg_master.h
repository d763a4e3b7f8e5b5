// Fg_Master: the abstract applet handle; Fg_StdMaster is the one implementation.
#pragma once

#include <cstdint>

class Fg_Master {
 public:
  virtual ~Fg_Master() = default;
  virtual uint32_t getDesignHandle() = 0;
};
