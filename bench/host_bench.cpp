// The applet through the host library on simulated board 0: opening and freeing it, a
// checked parameter set and a get, and a 1024 x 1024 acquisition on both ports.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "velmora_host/acquisition.h"
#include "velmora_host/applet.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace {

std::shared_ptr<velmora::host::AppletLibrary> library() {
  static auto lib = velmora::host::AppletLibrary::load();
  return lib;
}

// Std_entry (design load, FPGA configuration, every section described and written) and
// Fg_FreeGrabber, with the board opened once.
void BM_EntryAndFree(benchmark::State& state) {
  const auto& x = library()->exports();
  uint32_t board = 0;
  if (ZefoOpenBoard(0, &board) < 0) {
    state.SkipWithError("cannot open board 0");
    return;
  }
  for (auto _ : state) {
    int err = 0;
    Fg_Struct fg{x.Std_entry(board, &err, 0)};
    if (!fg.appletHandle) {
      state.SkipWithError("Std_entry failed");
      break;
    }
    x.Fg_FreeGrabber(&fg);
  }
  ZefoCloseBoard(board);
}
BENCHMARK(BM_EntryAndFree)->Unit(benchmark::kMillisecond);

// A set with the registry's full check (type, access, limits, step) and the register write.
void BM_SetWidth(benchmark::State& state) {
  velmora::host::Applet applet(library(), 0);
  const auto& x = applet.exports();
  int32_t width = 1024;
  for (auto _ : state) {
    width = width == 1024 ? 512 : 1024;
    benchmark::DoNotOptimize(
        x.Fg_setParameterWithType(applet.fg(), FG_WIDTH, &width, 0, FG_PARAM_TYPE_INT32_T));
  }
}
BENCHMARK(BM_SetWidth);

void BM_GetWidth(benchmark::State& state) {
  velmora::host::Applet applet(library(), 0);
  const auto& x = applet.exports();
  int32_t width = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        x.Fg_getParameterWithType(applet.fg(), FG_WIDTH, &width, 0, FG_PARAM_TYPE_INT32_T));
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK(BM_GetWidth);

// Both ports, 1024 x 1024 8-bit, pacing off: how fast frames reach the host and are copied
// out of the DMA ring.
void BM_AcquireBothPorts(benchmark::State& state) {
  velmora::host::Applet applet(library(), 0);
  ZefoSimSetPacing(applet.boardHandle(), 0);
  const int32_t side = 1024;
  for (unsigned port : {0u, 1u})
    for (int id : {FG_WIDTH, FG_HEIGHT})
      applet.exports().Fg_setParameterWithType(applet.fg(), id, &side, port, FG_PARAM_TYPE_INT32_T);
  const int frames = static_cast<int>(state.range(0));
  int64_t delivered = 0;
  for (auto _ : state) {
    velmora::host::GrabRequest request;
    request.ports = {0, 1};
    request.frames = frames;
    std::vector<velmora::host::PortStats> stats;
    try {
      velmora::host::grab(applet, request, stats);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    for (const auto& s : stats) delivered += s.delivered;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(delivered),
                                                  benchmark::Counter::kIsRate);
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(delivered) * 1024 * 1024 / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcquireBothPorts)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
