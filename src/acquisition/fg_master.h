// Fg_Master: the abstract applet handle; Fg_StdMaster is the one implementation.
#pragma once

#include <cstdint>

class Fg_Master {
 public:
  Fg_Master();
  virtual ~Fg_Master();
  Fg_Master(const Fg_Master&) = delete;
  Fg_Master& operator=(const Fg_Master&) = delete;
  virtual uint32_t getDesignHandle() = 0;

  // True while a master lives at this address: the applet handle of an open grabber. Nothing
  // behind the address is read.
  static bool isLive(const void* handle);
};
