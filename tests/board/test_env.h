// Environment control for board tests: the finder reads ZEFODIR5_32/ZEFODIR5 and
// caches what it finds, so every test starts from a clean slate.
#pragma once

#include <cstdlib>
#include <string>

#include "board/design_runtime.h"
#include "board/hardware_library.h"
#include "board/install_directory.h"

inline void resetBoardAccess(const char* zefodir5) {
  unsetenv("ZEFODIR5_32");
  if (zefodir5 != nullptr)
    setenv("ZEFODIR5", zefodir5, 1);
  else
    unsetenv("ZEFODIR5");
  velmora::board::resetInstallDirectoryForTests();
  hwlib::resetBindingForTests();
  designrt::resetBindingForTests();
}
