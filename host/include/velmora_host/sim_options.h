// Simulated-board set-up from text, as the acquiring commands take it: a port's camera
// ("A:scene=web,depth=12") and the trigger board's signal sources ("in0=1,encoder=...").
#pragma once

#include <string>
#include <vector>

#include "velmora_host/applet.h"

namespace velmora::host {

// One camera option: the ports it applies to and the key=value text for the board.
struct CameraSettings {
  std::vector<unsigned int> ports;
  std::string settings;
};

// "A:key=value,...", "B:...", "both:..." (port names in any case, also 0 and 1). Throws
// HostError when the port or the text after it is missing.
CameraSettings parseCameraOption(const std::string& text);

// ZefoSimConfigureCamera for each port of the option, in order. Throws HostError naming the
// port, the text and the board's answer; the board changes nothing on a refusal.
void configureCamera(Applet& applet, const CameraSettings& camera);

// ZefoSimConfigureSignals; throws HostError like configureCamera.
void configureSignals(Applet& applet, const std::string& settings);

// A scan from the short forms of the command line: the signal sources it needs on the
// trigger board and the parameter assignments ("FG_NAME=VALUE") that make a port use them.
struct ScanSetup {
  std::vector<unsigned int> ports;
  std::string signals;
  std::vector<std::string> assignments;
};

// "A:speed=TICKS_PER_S[,inputs=A/B][,downscale=N]": a shaft encoder on two trigger inputs
// (0 and 1 by default) moving at the speed (negative: backwards) triggers the port's lines
// through its encoder filter, every N-th tick. Throws HostError for a malformed text.
ScanSetup parseEncoderOption(const std::string& text);

// "A:input=N,period=US,length=US[,count=N][,start=US][,delay=LINES]": a pulse train on input N
// (the photo sensor of a conveyor) gates the port's frames: lines are taken while it is high.
ScanSetup parseGateOption(const std::string& text);

}  // namespace velmora::host
