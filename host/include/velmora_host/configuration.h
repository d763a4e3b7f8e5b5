// The camera configuration file (.mcf) loaded into an opened applet: the one way every host
// front end loads it, with the same errors and the same report.
#pragma once

#include <string>
#include <vector>

#include "velmora_host/applet.h"

namespace velmora::host {

// Fg_loadConfig of `file`. Returns the lines the applet skipped: values its parameters would
// not take from a host, one "Port A FG_WIDTH=-8" each (empty when the applet does not report
// them). Throws HostError with the applet's code: -7090 when a port acquires and the file
// would change values that may not change then, naming the port and those parameters ("cannot
// load cam.mcf while port A acquires: FG_WIDTH, FG_HEIGHT may not change during
// acquisition"); any other failure with the cause fileProblem finds in the file.
std::vector<std::string> loadConfiguration(Applet& applet, const std::string& file);

}  // namespace velmora::host
