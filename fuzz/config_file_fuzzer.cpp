// Fg_loadConfig on any bytes: -5000 or 0, and nothing unsafe reaches a parameter.
#include "fuzz_applet.h"
#include "velmora_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Applet& a = fuzz::applet();
  const std::map<int, double> before[2] = {fuzz::values(a, 0), fuzz::values(a, 1)};
  const std::string name = fuzz::asFile(data, size, ".mcf");
  const int r = a.x.Fg_loadConfig(&a.fg, name.c_str());
  if (r != 0 && r != ERR_CONFIG_FILE) std::abort();
  for (unsigned port : {0u, 1u}) fuzz::checkSafeValues(a, port, fuzz::unchangedFrom(before[port]));
  return 0;
}
