// Fg_getParameterInfoXML: the GenApi description of one port.
#include "acquisition/std_master.h"
#include "applet/guard.h"
#include "persistence/xml_generator.h"
#include "velmora.h"

extern "C" {

// The port, buffer and size go to the generator unchecked here. An exception returns ERR_NO_MEMORY
// without storing it as the last error.
VELMORA_EXPORT int Fg_getParameterInfoXML(Fg_Struct* fg, int port, char* buffer,
                                          unsigned int* size) {
  const Fg_StdMaster* master = velmora::masterOf(fg);
  return velmora::guarded([&] { return velmora::xml::getParameterInfoXML(*master, port, buffer, size); },
                          [](int code) { return code; });
}

}  // extern "C"
