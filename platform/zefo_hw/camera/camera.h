// A simulated line-scan camera: scene → optics fall-off → sensor (PRNU, DSNU,
// temporal noise, bit depth) → tap order on the link. The sensor has a width of
// its own; the board's window crops its line. Everything per pixel is prepared
// in configure(); line() allocates nothing.
//
// The ramp is a test pattern made after the sensor: light, exposure and the
// defects leave it alone. The other scenes give a radiance (0..1 of full
// scale) that the sensor turns into samples:
//   sample = round(radiance * full scale * light * falloff(x) * (1 + prnu(x)) * exposure
//                  + dark(x) + noise), held within 0..full scale,
// where dark(x) averages 3 * dsnu with spread dsnu, so that a dark reference
// shows every pixel's offset.
#ifndef ZEFO_HW_CAMERA_CAMERA_H
#define ZEFO_HW_CAMERA_CAMERA_H

#include <cstdint>
#include <memory>
#include <vector>

#include "../line_schedule.h"
#include "camera_settings.h"
#include "taps.h"

namespace zefo_sim {

class WebScene;

class SimCamera {
 public:
  SimCamera();
  ~SimCamera();
  // Keeps what is prepared when nothing changed.
  void configure(const std::shared_ptr<const CameraSettings>& settings);
  uint32_t width() const { return width_; }
  int depth() const { return settings_ ? settings_->depth : 8; }

  // The camera line `request` of the camera's frame `frame` (its own count,
  // from 1) in tap order (width() samples). `used`: how many samples from the
  // line's start the board reads; a camera in natural order makes only those.
  // Every line taken moves the web on, also the ones nobody reads: call skip()
  // for those.
  void line(const LineRequest& request, int64_t frame, uint16_t* out, uint32_t used = UINT32_MAX);
  void skip(const LineRequest& request);
  // The same line before the tap order: in sensor order, its first `used`
  // samples. Who reads it so takes the link order from linkOrder(); the camera
  // and a receiver then work the line in one pass.
  void sensorLine(const LineRequest& request, int64_t frame, uint16_t* out, uint32_t used);
  // For each link position, the sensor pixel the camera sends there.
  const std::vector<uint32_t>& linkOrder() const { return taps_.pixelAt(); }
  int readout() const { return settings_ ? settings_->readout : 0; }

 private:
  uint64_t sceneRow(const LineRequest& request) const;
  void ramp(const LineRequest& request, int64_t frame, uint32_t n, uint16_t* out) const;
  // Radiance of the scene row's first n pixels into radiance_ (0..1).
  void radiance(uint64_t row, uint32_t n);

  std::shared_ptr<const CameraSettings> settings_;
  uint32_t width_ = 0;
  uint64_t linesTaken_ = 0;

  std::vector<float> gain_;  // light * fall-off * (1 + prnu), times full scale
  std::vector<float> dark_;
  std::vector<float> noise_;  // noise table, longer than a line
  std::vector<float> radiance_;
  std::vector<uint16_t> natural_;  // the line in sensor order
  std::unique_ptr<WebScene> web_;
  TapOrder taps_;
};

}  // namespace zefo_sim

#endif
