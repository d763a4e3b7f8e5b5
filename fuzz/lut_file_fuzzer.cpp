// A .lut file on any bytes, loaded through FG_KNEE_LUT_SAVE_LOAD_FILE: a table code, and a
// curve of finite points whatever the file held.
#include <cmath>
#include <vector>

#include "fuzz_applet.h"
#include "velmora_errors.h"
#include "velmora_knee_lut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Applet& a = fuzz::applet();
  const std::string name = fuzz::asFile(data, size, ".lut");
  if (a.x.Fg_setParameterWithType(&a.fg, FG_KNEE_LUT_FILE, name.c_str(), 0, FG_PARAM_TYPE_CHAR_PTR) != 0)
    std::abort();
  const int32_t load = FG_LOAD_LUT_FROM_FILE;
  const int r = a.x.Fg_setParameterWithType(&a.fg, FG_KNEE_LUT_SAVE_LOAD_FILE, &load, 0, FG_PARAM_TYPE_INT32_T);
  if (r != 0 && r != ERR_CONFIG_FILE && r != ERR_CONFIG_FILE_CREATE) std::abort();
  std::vector<double> points(KNEE_LUT_POINTS);
  KneeLutData curve{};
  curve.values = points.data();
  curve.count = KNEE_LUT_POINTS;
  if (a.x.Fg_getParameterWithType(&a.fg, FG_KNEE_LUT, &curve, 0, FG_PARAM_TYPE_AUTO) != 0) std::abort();
  for (double v : points)
    if (!std::isfinite(v)) std::abort();
  return 0;
}
