// Flat-field calibration of a port's line shading on the simulated camera: dark and bright
// frames averaged into 16-bit reference images, loaded as the port's shading, and the
// column non-uniformity of a grey flat field measured before and after.
#pragma once

#include <string>
#include <vector>

#include "velmora_host/acquisition.h"
#include "velmora_host/applet.h"

namespace velmora::host {

// Frames of one port averaged pixel by pixel, in the port's output values.
struct AveragedFrames {
  FrameGeometry geometry;
  double fullScale = 255;      // largest output value: 255 for 8-bit, 65535 for 16-bit output
  std::vector<double> pixels;  // width x height means, row by row
  std::vector<double> columnMeans() const;
};

// Grabs `frames` pictures of the port (a fresh acquisition) and averages them. Throws
// HostError.
AveragedFrames averageFrames(Applet& applet, unsigned int port, int frames,
                             int timeoutSeconds = 10);

// The averaged frames as a 16-bit grey TIFF reference image: each value scaled to 65535 at
// the output's full scale, so the applet reads the same fractions of full scale.
void writeReferenceImage(const std::string& path, const AveragedFrames& average);

// How even a flat field is across the columns.
struct ColumnUniformity {
  size_t columns = 0;
  double mean = 0;                  // of the column means, in output values
  double minimum = 0, maximum = 0;  // column means
  double sigmaPercent = 0;          // spread of the column means relative to their mean
  double sigmaLsb8 = 0;             // the same spread in steps of an 8-bit output
  double peakToPeakLsb8 = 0;        // largest minus smallest column mean, 8-bit steps
};
ColumnUniformity columnUniformity(const std::vector<double>& columnMeans, double fullScale);

// Loads dark (offsets) and bright (gains) reference images into the port's line shading and
// switches on the corrections that got an image (FG_LINESHADING_MODE and the enables). An
// empty name leaves that correction out. Throws HostError naming the file's problem.
void loadShadingReferences(Applet& applet, unsigned int port, const std::string& dark,
                           const std::string& bright);

// Turns the port's line shading off (FG_LINESHADING_MODE None).
void disableShading(Applet& applet, unsigned int port);

struct ShadingCalibrationRequest {
  unsigned int port = 0;
  int frames = 16;  // per average
  std::string darkPath = "dark.tif";
  std::string brightPath = "bright.tif";
  // Camera settings (ZefoSimConfigureCamera) for each step, on top of the port's camera.
  std::string darkCamera = "light=0";
  std::string brightCamera = "light=1";
  std::string checkCamera = "light=0.5";  // the grey flat field measured before and after
  int timeoutSeconds = 10;
};

struct ShadingCalibrationResult {
  ColumnUniformity dark, bright;  // the reference images
  ColumnUniformity before, after;  // the grey flat field without and with the correction
};

// Shading off; dark frames averaged into darkPath, bright ones into brightPath; the grey flat
// field measured; both images loaded and the corrections on; the flat field measured again.
// The grabs use the port's output format; a 16-bit one left aligned (the shading stage's
// scale), its alignment restored afterwards. The port's camera is left at checkCamera.
// Throws HostError.
ShadingCalibrationResult calibrateShading(Applet& applet, const ShadingCalibrationRequest& request);

}  // namespace velmora::host
