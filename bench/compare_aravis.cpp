// Side by side in one process: Aravis's fake camera streamed in-process
// (2048 x 2048 Mono8, 16 buffers, maximum frame rate), then the simulated board
// through the applet's exports on both ports at 16384-pixel lines with every
// stage on (two-tap readout, shading sub and mult, a gamma knee table, image
// selector period 1), 8-bit and 16-bit output, frames copied out as the host
// does. Prints MPix/s of each; the last line is
//   ratio 8bit=R8 16bit=R16
// (the board's MPix/s over Aravis's). Options: --frames N (Aravis frames,
// default 300), --board-frames N (frames per port, default 60), --lines N (lines
// per board frame, default 256), --runs N (default 1: with more, each run prints
// its own ratio line and the last line gives the medians of the runs' ratios).
// Both cameras show the ramp (the fake camera's pattern is one too), sent in the
// two-tap order.
#include <arv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora_host/acquisition.h"
#include "velmora_host/applet.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace {

using Clock = std::chrono::steady_clock;

// NaN when the fake camera cannot be streamed; why goes to stdout.
double aravisMPixPerSecond(int frames) {
  GError* error = nullptr;
  arv_enable_interface("Fake");
  ArvCamera* camera = arv_camera_new("Fake_1", &error);
  if (!camera) {
    std::printf("aravis: skipped, the fake camera cannot be opened: %s\n", error ? error->message : "no reason given");
    g_clear_error(&error);
    return std::nan("");
  }
  double result = std::nan("");
  double lo = 0, hi = 0;
  arv_camera_set_region(camera, 0, 0, 2048, 2048, &error);
  if (!error) arv_camera_set_pixel_format(camera, ARV_PIXEL_FORMAT_MONO_8, &error);
  if (!error) arv_camera_get_frame_rate_bounds(camera, &lo, &hi, &error);
  if (!error) arv_camera_set_frame_rate(camera, hi, &error);
  if (!error) arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
  ArvStream* stream = error ? nullptr : arv_camera_create_stream(camera, nullptr, nullptr, &error);
  const guint payload = stream ? arv_camera_get_payload(camera, &error) : 0;
  if (stream && !error) {
    for (int i = 0; i < 16; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    std::vector<uint8_t> copy(payload);
    arv_camera_start_acquisition(camera, &error);
    const auto start = Clock::now();
    int done = 0;
    while (!error && done < frames) {
      ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 5'000'000);
      if (!buffer) break;
      if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
        size_t size = 0;
        const void* data = arv_buffer_get_data(buffer, &size);
        std::memcpy(copy.data(), data, std::min<size_t>(size, copy.size()));
        ++done;
      }
      arv_stream_push_buffer(stream, buffer);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    arv_camera_stop_acquisition(camera, nullptr);
    if (done == frames) {
      result = done * 2048.0 * 2048.0 / seconds / 1e6;
      std::printf("aravis fake camera: %d frames 2048x2048 Mono8 at up to %.0f Hz: %.1f MPix/s\n", done, hi, result);
    } else {
      std::printf("aravis: skipped, the fake camera delivered %d of %d frames\n", done, frames);
    }
  }
  if (error) std::printf("aravis: skipped: %s\n", error->message);
  g_clear_error(&error);
  if (stream) g_object_unref(stream);
  g_object_unref(camera);
  return result;
}

struct Setup {
  int lines = 256;
  int frames = 60;
};

bool setInt(velmora::host::Applet& applet, int id, int32_t value, unsigned port) {
  const int r = applet.exports().Fg_setParameterWithType(applet.fg(), id, &value, port, FG_PARAM_TYPE_INT32_T);
  if (r != 0) std::printf("velmora: parameter %d = %d refused on port %u (%d)\n", id, value, port, r);
  return r == 0;
}

// Every stage on, on both ports; false when a setting is refused.
bool program(velmora::host::Applet& applet, const Setup& setup, std::vector<ShadingMaster*>& managers) {
  const auto& x = applet.exports();
  Fg_Struct* fg = applet.fg();
  for (unsigned port : {0u, 1u}) {
    // A ramp like the fake camera's, as wide as the lines, sent in the two-tap order the
    // readout stage undoes.
    const char* camera = "scene=ramp,depth=8,readout=4,width=16384";
    if (ZefoSimConfigureCamera(applet.boardHandle(), port, camera) != 0) {
      std::printf("velmora: camera refused: %s\n", ZefoSimCameraMessage());
      return false;
    }
    if (!setInt(applet, FG_WIDTH, 16384, port) || !setInt(applet, FG_HEIGHT, setup.lines, port) ||
        !setInt(applet, FG_SENSORREADOUT, 4, port) || !setInt(applet, FG_LINESHADING_MODE, 3, port) ||
        !setInt(applet, FG_LINESHADING_SUB_ENABLE, 1, port) ||
        !setInt(applet, FG_LINESHADING_MULT_ENABLE, 1, port) || !setInt(applet, FG_IMG_SELECT_PERIOD, 1, port))
      return false;
    double gamma = 2.2;
    if (x.Fg_setParameterWithType(fg, FG_KNEE_LUT_GAMMA, &gamma, port, FG_PARAM_TYPE_DOUBLE) != 0) return false;
    // The full-width coefficient download.
    ShadingMaster* m = x.Fg_AllocShading(fg, 0, static_cast<int>(port));
    if (!m) return false;
    managers.push_back(m);
    for (int px = 0; px < 16384; ++px) {
      x.Shad_SetSubValueLine(fg, m, px, 0, 0.01f * static_cast<float>(px % 5));
      x.Shad_SetMultValueLine(fg, m, px, 0, 1.0f + 0.2f * static_cast<float>(px % 7) / 7.0f);
    }
    if (x.Shad_WriteActLine(fg, m, 0) != 0) {
      std::printf("velmora: shading download failed on port %u\n", port);
      return false;
    }
  }
  return true;
}

// MPix/s over both ports, or NaN. The host side: a ring of 16 buffers per
// port, every picture copied out once it is complete, as a host's grab does.
double velmoraMPixPerSecond(velmora::host::Applet& applet, const Setup& setup, bool out16) {
  for (unsigned port : {0u, 1u})
    if (!setInt(applet, FG_FORMAT, out16 ? FG_GRAY16 : FG_GRAY, port)) return std::nan("");
  try {
    std::vector<std::unique_ptr<velmora::host::PortAcquisition>> ports;
    const auto start = Clock::now();
    for (unsigned port : {0u, 1u})
      ports.push_back(std::make_unique<velmora::host::PortAcquisition>(
          applet, port, velmora::host::frameGeometry(applet, port), setup.frames, 16));
    const size_t bytes = ports[0]->geometry().bytes();
    std::vector<uint8_t> copy(bytes);
    int64_t delivered = 0, lost = 0, checksum = 0;
    std::vector<int> next(ports.size(), 1);
    for (bool pending = true; pending;) {
      pending = false;
      for (size_t i = 0; i < ports.size(); ++i) {
        if (next[i] > setup.frames) continue;
        pending = true;
        const int reached = ports[i]->wait(next[i], 10);
        if (reached < next[i]) throw std::runtime_error("no picture " + std::to_string(next[i]));
        for (; next[i] <= std::min(reached, setup.frames); ++next[i]) {
          const void* frame = ZefoMemFrame(ports[i]->memory(), next[i]);
          if (frame) std::memcpy(copy.data(), frame, bytes);
          // Still held after the copy: the DMA did not reuse the buffer meanwhile.
          if (frame && ZefoMemFrame(ports[i]->memory(), next[i]) == frame) {
            ++delivered;
            checksum += copy[bytes / 2];
          } else {
            ++lost;
          }
        }
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(delivered) * 16384.0 * setup.lines / seconds / 1e6;
    std::printf("velmora %s: both ports, %d frames of 16384x%d each, %lld overwritten before the copy, every stage on: "
                "%.1f MPix/s (check %lld)\n",
                out16 ? "16-bit" : "8-bit", setup.frames, setup.lines, static_cast<long long>(lost), rate,
                static_cast<long long>(checksum));
    return rate;
  } catch (const std::exception& e) {
    std::printf("velmora: acquisition failed: %s\n", e.what());
    return std::nan("");
  }
}

// The median of the finite values; NaN when there is none.
double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ratioText(double r) { return std::isnan(r) ? std::string("n/a") : std::to_string(r).substr(0, 4); }

// One run: both sides measured once; the two ratios (NaN where a side failed).
std::pair<double, double> measure(int aravisFrames, const Setup& setup) {
  const double aravis = aravisMPixPerSecond(aravisFrames);

  double rate8 = std::nan(""), rate16 = std::nan("");
  try {
    auto library = velmora::host::AppletLibrary::load();
    velmora::host::Applet applet(library, 0);
    ZefoSimSetPacing(applet.boardHandle(), 0);
    std::vector<ShadingMaster*> managers;
    if (program(applet, setup, managers)) {
      rate8 = velmoraMPixPerSecond(applet, setup, false);
      rate16 = velmoraMPixPerSecond(applet, setup, true);
    }
    for (ShadingMaster* m : managers) applet.exports().Fg_FreeShading(applet.fg(), m);
  } catch (const std::exception& e) {
    std::printf("velmora: %s\n", e.what());
  }
  return {rate8 / aravis, rate16 / aravis};
}

}  // namespace

int main(int argc, char** argv) {
  int aravisFrames = 300;
  int runs = 1;
  Setup setup;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) continue;
    if (option == "--frames") aravisFrames = value;
    if (option == "--board-frames") setup.frames = value;
    if (option == "--lines") setup.lines = value;
    if (option == "--runs") runs = value;
  }

  std::vector<double> ratios8, ratios16;
  for (int run = 1; run <= runs; ++run) {
    if (runs > 1) std::printf("run %d of %d\n", run, runs);
    const auto [r8, r16] = measure(aravisFrames, setup);
    ratios8.push_back(r8);
    ratios16.push_back(r16);
    if (runs > 1) std::printf("run %d: ratio 8bit=%s 16bit=%s\n", run, ratioText(r8).c_str(), ratioText(r16).c_str());
  }
  const double m8 = median(ratios8), m16 = median(ratios16);
  if (runs > 1) std::printf("median of %d runs:\n", runs);
  std::printf("ratio 8bit=%s 16bit=%s\n", ratioText(m8).c_str(), ratioText(m16).c_str());
  return std::isnan(m8) || std::isnan(m16) ? 1 : 0;
}
