// The applet's tables as they reach the board: the knee LUT and the shading coefficients,
// decoded from the simulated board's register write trace, and small grey plots of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velmora_host/applet.h"

namespace velmora::host {

// FG_KNEE_LUT of one channel through the two-step get (count first, then the points).
// Throws HostError when a get fails.
std::vector<double> readKneeCurve(Applet& applet, unsigned int port, unsigned int channel);

// The register writes that reach the board while action runs, in order. The trace is on
// only for the action. Throws HostError when the board refuses the trace.
using TraceEntries = std::vector<std::pair<std::string, uint64_t>>;
TraceEntries traceWrites(Applet& applet, const std::function<void()>& action);

// Per channel (one for grey, three for colour), the 1025 points of the knee table as the
// board holds them; empty when the entries carry no table download for the port.
std::vector<std::vector<uint32_t>> decodeKneeTable(const TraceEntries& trace, unsigned int port);

// Re-sends the port's current curve so the applet downloads its table again, and decodes
// that download. Throws HostError when the applet refuses or nothing reaches the board.
std::vector<std::vector<uint32_t>> captureKneeTable(Applet& applet, unsigned int port);

// Full scale of the knee table's outputs (its last entry for the identity curve): the table
// is scaled to the pixel depth above 8 bits, else to the output format's width.
uint32_t kneeFullScale(Applet& applet, unsigned int port);

// One coefficient download of the line shading, in the order the board receives them.
struct ShadingCoefficients {
  int shift = 0;                // gain shift: a gain is word / (32768 >> shift)
  std::vector<double> offsets;  // fractions of full scale
  std::vector<double> gains;
};

// The first line of each coefficient memory of the port's last download in the entries;
// false when the entries hold no download for the port.
bool decodeShadingDownload(const TraceEntries& trace, unsigned int port,
                           ShadingCoefficients& out);

// A grey PNG plot (black background) of each curve in white, with values from 0 to full
// scale on the vertical axis and the curve's points spread over the width; each curve gets
// its own horizontal band, top to bottom. Written under a temporary name and renamed into
// place. Throws HostError.
struct PlotCurve {
  std::vector<double> values;
  double fullScale = 1.0;
};
void writePlot(const std::string& path, int width, int bandHeight,
               const std::vector<PlotCurve>& curves);

}  // namespace velmora::host
