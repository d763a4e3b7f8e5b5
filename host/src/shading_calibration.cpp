/*
 * Records dark and bright reference images for a port's line shading, loads them into the applet,
 * and measures column uniformity before and after. averageFrames grabs frames through grab and
 * sums them pixel by pixel into an AveragedFrames; columnMeans and columnUniformity reduce that to
 * per-column statistics, and writeReferenceImage stores the average as a 16-bit TIFF.
 * calibrateShading runs the fixed sequence: shading off, dark grab, bright grab, check grab, load
 * references, check grab again. Camera settings are applied between the steps, and a 16-bit grey
 * port is switched to left alignment and switched back at the end.
 */
#include "velmora_host/shading_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velmora_errors.h"
#include "velmora_host/errors.h"
#include "velmora_host/file_checks.h"
#include "velmora_host/image_file.h"
#include "velmora_host/parameters.h"
#include "velmora_host/sim_options.h"
#include "velmora_params.h"

namespace velmora::host {

namespace {

std::string portName(unsigned int port) { return std::string("port ") + portLetter(port); }

// Both setters throw HostError carrying the applet's code, with `what` naming the setting in the
// message.
void setInt(Applet& applet, unsigned int port, int id, int32_t value, const char* what) {
  const int r = applet.exports().Fg_setParameterWithType(applet.fg(), id, &value, port,
                                                         FG_PARAM_TYPE_INT32_T);
  if (r < 0)
    throw HostError(std::string("cannot set ") + what + " on " + portName(port) + ": " +
                        describeError(r),
                    r);
}

void setText(Applet& applet, unsigned int port, int id, const std::string& value,
             const char* what) {
  const int r = applet.exports().Fg_setParameterWithType(applet.fg(), id, value.c_str(), port,
                                                         FG_PARAM_TYPE_CHAR_PTR);
  if (r < 0)
    throw HostError(std::string("cannot set ") + what + " on " + portName(port) + ": " +
                        describeError(r),
                    r);
}

}  // namespace

// Averages each column over all rows of the row-major pixels, e.g. rows {10,20} and {30,40} give
// {20,30}; a height of zero or less gives all zeros.
std::vector<double> AveragedFrames::columnMeans() const {
  std::vector<double> columns(static_cast<size_t>(geometry.width), 0.0);
  if (geometry.height <= 0) return columns;
  for (size_t y = 0; y < static_cast<size_t>(geometry.height); ++y)
    for (size_t x = 0; x < columns.size(); ++x) columns[x] += pixels[y * columns.size() + x];
  for (double& c : columns) c /= geometry.height;
  return columns;
}

AveragedFrames averageFrames(Applet& applet, unsigned int port, int frames, int timeoutSeconds) {
  AveragedFrames average;
  GrabRequest request;
  request.ports = {port};
  request.frames = frames;
  request.timeoutSeconds = timeoutSeconds;
  int summed = 0;
  request.onFrame = [&](const PortStats& s, int64_t, const std::vector<uint8_t>& data) {
    const FrameGeometry& g = s.geometry;
    // Frames of more than two bytes per pixel are refused by throwing out of the grab.
    if (g.bytesPerPixel > 2)
      throw HostError(portName(port) + " delivers colour; a reference image is grey");
    // The first frame fixes the geometry, the buffer size and the full scale (255 for 8-bit, 65535
    // for 16-bit); later frames are summed over that same pixel count.
    if (average.pixels.empty()) {
      average.geometry = g;
      average.fullScale = g.bytesPerPixel == 2 ? 65535.0 : 255.0;
      average.pixels.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 0.0);
    }
    const size_t n = average.pixels.size();
    if (g.bytesPerPixel == 2) {
      // 16-bit samples are little-endian: the bytes 0x34, 0x12 give 0x1234.
      for (size_t i = 0; i < n; ++i) average.pixels[i] += data[2 * i] | (data[2 * i + 1] << 8);
    } else {
      for (size_t i = 0; i < n; ++i) average.pixels[i] += data[i];
    }
    ++summed;
  };
  std::vector<PortStats> stats;
  grab(applet, request, stats);
  // `summed` counts only the frames handed to onFrame; zero of them throws instead of dividing by
  // zero.
  if (summed == 0) throw HostError("no frame of " + portName(port) + " arrived intact");
  for (double& p : average.pixels) p /= summed;
  return average;
}

// Always writes 16-bit samples, scaled by 65535/fullScale: an 8-bit mean of 128.0 becomes 128 ×
// 257 = 32896. Values are rounded, clamped to 0..65535 and stored low byte first.
void writeReferenceImage(const std::string& path, const AveragedFrames& average) {
  const size_t n = average.pixels.size();
  std::vector<uint8_t> data(2 * n);
  const double scale = 65535.0 / average.fullScale;
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(
        std::clamp(std::lround(average.pixels[i] * scale), 0L, 65535L));
    data[2 * i] = static_cast<uint8_t>(v & 0xFF);
    data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  writeGreyImage(path, ImageFormat::Tiff, average.geometry.width, average.geometry.height, 2,
                 data.data());
}

// Uses the population deviation, dividing by the column count, and expresses spreads on an 8-bit
// scale whatever the depth: a 16-bit sigma of 257 is 1 LSB8. Empty input or a non-positive full
// scale returns with only `columns` set.
ColumnUniformity columnUniformity(const std::vector<double>& columnMeans, double fullScale) {
  ColumnUniformity u;
  u.columns = columnMeans.size();
  if (columnMeans.empty() || fullScale <= 0) return u;
  double sum = 0;
  for (double c : columnMeans) sum += c;
  u.mean = sum / static_cast<double>(u.columns);
  double squares = 0;
  for (double c : columnMeans) squares += (c - u.mean) * (c - u.mean);
  const double sigma = std::sqrt(squares / static_cast<double>(u.columns));
  const auto [lo, hi] = std::minmax_element(columnMeans.begin(), columnMeans.end());
  u.minimum = *lo;
  u.maximum = *hi;
  // The relative sigma is 0 when the mean is not positive.
  u.sigmaPercent = u.mean > 0 ? 100.0 * sigma / u.mean : 0.0;
  const double toLsb8 = 255.0 / fullScale;
  u.sigmaLsb8 = sigma * toLsb8;
  u.peakToPeakLsb8 = (u.maximum - u.minimum) * toLsb8;
  return u;
}

// Turning shading off makes later grabs see the uncorrected camera output.
void disableShading(Applet& applet, unsigned int port) {
  setInt(applet, port, FG_LINESHADING_MODE, SHADING_OFF, "FG_LINESHADING_MODE");
}

void loadShadingReferences(Applet& applet, unsigned int port, const std::string& dark,
                           const std::string& bright) {
  // Needs at least one of the two names; an empty name means no image of that kind.
  if (dark.empty() && bright.empty())
    throw HostError("no reference image: give a dark or a bright image (or both)");
  // The applet keeps file names in 512-byte fields; a longer one would be cut short.
  for (const std::string* name : {&dark, &bright})
    if (name->size() >= 512)
      throw HostError("reference image name longer than 511 bytes: " + name->substr(0, 40) + "...");
  // The applet answers every unusable image with the same code; name the cause first.
  for (const auto& [name, what] : {std::pair{&dark, "dark"}, std::pair{&bright, "bright"}}) {
    if (name->empty()) continue;
    const std::string problem = fileProblem(FileKind::ReferenceImage, FileUse::Read, *name);
    if (!problem.empty())
      throw HostError(std::string("the ") + what + " reference image " + *name + ": " + problem,
                      ERR_REFERENCE_IMAGE);
  }
  // Both names are set before the load is triggered by writing 1 to FG_LINESHADING_LOAD_FROM_FILE.
  setText(applet, port, FG_LINESHADING_SUB_FILENAME, dark, "the dark image name");
  setText(applet, port, FG_LINESHADING_MULT_FILENAME, bright, "the bright image name");
  int32_t one = 1;
  const int r = applet.exports().Fg_setParameterWithType(
      applet.fg(), FG_LINESHADING_LOAD_FROM_FILE, &one, port, FG_PARAM_TYPE_INT32_T);
  if (r == ERR_NOT_HANDLED)
    // The load computed coefficients the board's 16-bit gain memory cannot hold.
    throw HostError("cannot load the shading of " + portName(port) + ": the bright image " +
                        bright + " has columns so dark that their gain exceeds 7.9998, the " +
                        "largest the board holds; take it with more light",
                    r);
  if (r < 0)
    throw HostError("cannot load the shading of " + portName(port) + " from " +
                        (dark.empty() ? "" : dark + " ") + (bright.empty() ? "" : bright) + ": " +
                        describeError(r),
                    r);
  // Only bright selects SHADING_MULT, only dark selects SHADING_SUB, and both select
  // SHADING_SUB_MULT.
  const int32_t mode = dark.empty() ? SHADING_MULT : bright.empty() ? SHADING_SUB : SHADING_SUB_MULT;
  setInt(applet, port, FG_LINESHADING_MODE, mode, "FG_LINESHADING_MODE");
  if (!dark.empty()) setInt(applet, port, FG_LINESHADING_SUB_ENABLE, FG_ON, "FG_LINESHADING_SUB_ENABLE");
  if (!bright.empty())
    setInt(applet, port, FG_LINESHADING_MULT_ENABLE, FG_ON, "FG_LINESHADING_MULT_ENABLE");
}

// A frame count below 1 throws before anything on the board changes.
ShadingCalibrationResult calibrateShading(Applet& applet, const ShadingCalibrationRequest& request) {
  const unsigned int port = request.port;
  if (request.frames <= 0) throw HostError("the frame count must be at least 1");
  ShadingCalibrationResult result;
  // An empty settings string leaves the camera as it is.
  auto camera = [&](const std::string& settings) {
    if (!settings.empty()) configureCamera(applet, CameraSettings{{port}, settings});
  };
  auto measure = [&](const AveragedFrames& a) {
    return columnUniformity(a.columnMeans(), a.fullScale);
  };

  // A 16-bit output right aligned would give references far below the shading stage's scale
  // (a 12-bit camera reaches 1/16 of full scale); they are taken left aligned, the samples as
  // the stage sees them, and the port's alignment is restored at the end.
  int32_t format = 0, alignment = 0;
  // Reads both the format and the alignment before changing anything, and a failed read throws;
  // the alignment is changed, and later restored, only for FG_GRAY16.
  for (auto [id, value] : {std::pair{FG_FORMAT, &format}, std::pair{FG_BITALIGNMENT, &alignment}}) {
    const int r = applet.exports().Fg_getParameterWithType(applet.fg(), id, value, port,
                                                           FG_PARAM_TYPE_INT32_T);
    if (r < 0)
      throw HostError("cannot read parameter " + std::to_string(id) + " of " + portName(port) +
                          ": " + describeError(r),
                      r);
  }
  if (format == FG_GRAY16)
    setInt(applet, port, FG_BITALIGNMENT, FG_LEFT_ALIGNED, "FG_BITALIGNMENT");

  // Shading stays off for the dark, bright and first check grabs, so the references and the
  // "before" figures are uncorrected.
  disableShading(applet, port);
  camera(request.darkCamera);
  const AveragedFrames dark = averageFrames(applet, port, request.frames, request.timeoutSeconds);
  writeReferenceImage(request.darkPath, dark);
  result.dark = measure(dark);

  camera(request.brightCamera);
  const AveragedFrames bright = averageFrames(applet, port, request.frames, request.timeoutSeconds);
  writeReferenceImage(request.brightPath, bright);
  result.bright = measure(bright);

  camera(request.checkCamera);
  // "before" and "after" use the same check settings, so their difference is the effect of the
  // loaded references alone.
  result.before = measure(averageFrames(applet, port, request.frames, request.timeoutSeconds));
  loadShadingReferences(applet, port, request.darkPath, request.brightPath);
  result.after = measure(averageFrames(applet, port, request.frames, request.timeoutSeconds));
  // Reached only when every step above succeeded; a throw earlier leaves the port left aligned.
  if (format == FG_GRAY16) setInt(applet, port, FG_BITALIGNMENT, alignment, "FG_BITALIGNMENT");
  return result;
}

}  // namespace velmora::host
