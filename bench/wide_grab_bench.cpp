// A 16384-pixel 16-bit line-scan grab through the C++ host library: the rate that
// bench/python_grab.py compares the velmora Python module with (same geometry, same ring).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "velmora_host/acquisition.h"
#include "velmora_host/applet.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace {

constexpr int kWidth = 16384;
constexpr int kHeight = 1024;
constexpr int kFrames = 16;

void BM_WideGrab16Bit(benchmark::State& state) {
  const auto library = velmora::host::AppletLibrary::load();
  velmora::host::Applet applet(library, 0);
  ZefoSimSetPacing(applet.boardHandle(), 0);
  const auto& x = applet.exports();
  for (auto [id, value] : {std::pair{FG_WIDTH, kWidth}, {FG_HEIGHT, kHeight}, {FG_FORMAT, FG_GRAY16}})
    x.Fg_setParameterWithType(applet.fg(), id, &value, 0, FG_PARAM_TYPE_INT32_T);

  int64_t delivered = 0;
  for (auto _ : state) {
    velmora::host::GrabRequest request;
    request.ports = {0};
    request.frames = kFrames;
    // A buffer per frame, as the Python grab has by default: nothing is lost.
    request.ringBytesLimit = size_t{kFrames} * kWidth * kHeight * 2;
    request.onFrame = [](const velmora::host::PortStats&, int64_t, const std::vector<uint8_t>& f) {
      benchmark::DoNotOptimize(f.data());
    };
    std::vector<velmora::host::PortStats> stats;
    try {
      velmora::host::grab(applet, request, stats);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    delivered += stats.at(0).delivered;
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(delivered) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WideGrab16Bit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
