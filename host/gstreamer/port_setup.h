// What a velmorasrc does to the board before it acquires, in the order of the velmora
// commands: the simulated camera and signals, the configuration file, then the settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora_host/acquisition.h"

namespace velmora::gst {

struct PortSetup {
  unsigned int port = 0;
  std::string config;    // .mcf file, empty: none
  std::string settings;  // "NAME=VALUE,NAME=VALUE"
  std::string camera;    // "[A:|B:|both:]key=value,..."; several joined by ';'
  std::string signals;   // "key=value,..."
  bool pacing = true;
};

// "FG_A=1,FG_B=Gated, GrabberControlled": a comma starts the next assignment only where a
// NAME= follows it, so enumeration entries with commas stay whole. Spaces around an
// assignment are dropped; empty ones are skipped.
std::vector<std::string> splitAssignments(const std::string& text);

// Throws HostError carrying the applet's or the board's code and the message the velmora
// commands print for the same refusal.
void applyPortSetup(host::Applet& applet, const PortSetup& setup);

// Pictures as the port delivers them now.
struct PortFormat {
  host::FrameGeometry geometry;
  // Line period when the grabber makes ExSync (the lines are its own), 0 when lines are
  // triggered from outside.
  uint64_t lineNs = 0;
  // Camera frames per picture: the image selector's period.
  int selectPeriod = 1;
  // The pictures come at a fixed rate: ExSync lines and no image trigger or gate.
  bool fixedRate = false;
  // Nanoseconds between pictures when fixedRate, else 0.
  uint64_t pictureNs() const;
};

// Throws HostError when a get fails or the port delivers colour.
PortFormat portFormat(host::Applet& applet, unsigned int port);

}  // namespace velmora::gst
