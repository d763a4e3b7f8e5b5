// Fg_saveConfig / Fg_loadConfig: the camera configuration file of both ports.
#include "acquisition/std_master.h"
#include "applet/guard.h"
#include "persistence/config_file.h"
#include "persistence/xml_generator.h"
#include "velmora.h"

using velmora::masterOf;
using velmora::storing;

extern "C" {

VELMORA_EXPORT int Fg_saveConfig(Fg_Struct* fg, const char* fileName) {
  Fg_StdMaster* m = masterOf(fg);
  return storing(m, [&] {
    // The save result, or the code of an exception, becomes the last error.
    return velmora::saveConfigFile(*m->getRegistry(), *m, m->getLog(), fileName);
  });
}

VELMORA_EXPORT int Fg_loadConfig(Fg_Struct* fg, const char* fileName) {
  Fg_StdMaster* m = masterOf(fg);
  return storing(m, [&] {
    // Refused entries are collected in the master, where Fg_getLoadConfigRefused reads them.
    return velmora::loadConfigFile(*m->getRegistry(), *m, m->getLog(), fileName, nullptr,
                                   &m->loadRefusals());
  });
}

// Each refusal becomes one line ending in a newline, so two refusals give two lines. The text goes
// out through buffer and size, and the result is not stored as the last error.
VELMORA_EXPORT int Fg_getLoadConfigRefused(Fg_Struct* fg, char* buffer, unsigned int* size) {
  Fg_StdMaster* m = masterOf(fg);
  return velmora::guarded(
      [&] {
        std::string text;
        for (const std::string& line : m->loadRefusals()) text += line + "\n";
        return velmora::xml::handOutText(text, buffer, size);
      },
      [](int code) { return code; });
}

}  // extern "C"
