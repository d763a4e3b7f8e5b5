// The settings of a simulated line-scan camera and their text form
// ("key=value,key=value", as ZefoSimConfigureCamera takes it).
#ifndef ZEFO_HW_CAMERA_CAMERA_SETTINGS_H
#define ZEFO_HW_CAMERA_CAMERA_SETTINGS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zefo_sim {

enum class Scene { Ramp, Flat, Web, File };

// An image scanned by the `file` scene: samples in 16-bit full scale.
struct SceneImage {
  std::string path;
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> samples;
};

struct CameraSettings {
  Scene scene = Scene::Ramp;
  double level = -1;  // flat level in DN; negative: half of full scale
  double light = 1.0;  // illumination, 0 (lens cap on) .. 1
  std::shared_ptr<const SceneImage> image;  // the `file` scene's image
  int depth = 8;  // bits per sample
  int readout = 0;  // tap order: the camera of that readout mode's diagram
  double dsnu = 0;  // dark offset spread, DN (standard deviation)
  double prnu = 0;  // gain spread, percent (standard deviation)
  double falloff = 0;  // illumination loss at both edges, percent
  double noise = 0;  // temporal noise, DN (standard deviation)
  uint32_t seed = 0;
  uint32_t width = 4096;  // sensor pixels; the window crops the line
  double speed = 0;  // web rows per second; 0: one row per line taken
  double lineRate = 100000;  // most lines per second; a faster trigger is an overtrigger

  uint32_t maxSample() const { return (1u << depth) - 1; }
  // No defect, full light: the scene's values reach the link unchanged.
  bool ideal() const { return dsnu == 0 && prnu == 0 && falloff == 0 && noise == 0 && light == 1.0; }
};

// Port A: the ramp, no defects. Port B: a defective camera on the moving web.
CameraSettings defaultCameraSettings(unsigned port);

// Applies text settings on top of `settings`. On any error `settings` is left
// as it was and `message` says why. Returns 0 or a ZEFO_ERR_* code.
int applyCameraSettings(const char* text, CameraSettings& settings, std::string& message);

}  // namespace zefo_sim

#endif
