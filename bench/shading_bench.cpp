// One full-width coefficient download (16384 pixels, both memories, 1024 lines each) against the
// same number of bare register writes to the simulated board: what the download adds on top of
// the bus traffic it cannot avoid.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "velmora_host/applet.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace {

constexpr int kWidth = 16384;
constexpr int kLines = 1024;
// Data words plus six end-of-line strobes per line, in the offset and the gain memory.
constexpr int64_t kWrites = 2LL * kLines * (kWidth + 6);

std::shared_ptr<velmora::host::AppletLibrary> library() {
  static auto lib = velmora::host::AppletLibrary::load();
  return lib;
}

void BM_FullWidthDownload(benchmark::State& state) {
  velmora::host::Applet applet(library(), 0);
  const auto& x = applet.exports();
  Fg_Struct* fg = applet.fg();
  ZefoSimSetPacing(applet.boardHandle(), 0);
  int32_t width = kWidth;
  if (x.Fg_setParameterWithType(fg, FG_WIDTH, &width, 0, FG_PARAM_TYPE_INT32_T) != 0) {
    state.SkipWithError("cannot set the width");
    return;
  }
  ShadingMaster* m = x.Fg_AllocShading(fg, 0, 0);
  for (int px = 0; px < kWidth; ++px) {
    x.Shad_SetSubValueLine(fg, m, px, 0, 0.01f * static_cast<float>(px % 7));
    x.Shad_SetMultValueLine(fg, m, px, 0, 1.0f + 0.001f * static_cast<float>(px % 100));
  }
  for (auto _ : state) {
    if (x.Shad_WriteActLine(fg, m, 0) != 0) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.counters["writes"] = static_cast<double>(kWrites);
  x.Fg_FreeShading(fg, m);
}
BENCHMARK(BM_FullWidthDownload)->Unit(benchmark::kMillisecond);

void BM_BareRegisterWrites(benchmark::State& state) {
  velmora::host::Applet applet(library(), 0);
  const uint32_t board = applet.boardHandle();
  // Register handles are the design table's indexes; AACoefData is entry 102.
  constexpr uint32_t kCoefData = 102;
  uint64_t check = 0;
  if (ZefoRegisterWrite(board, kCoefData, 0x1234, 0) != 0 ||
      ZefoSimReadRegister(board, "AACoefData", &check) != 0 || check != 0x1234) {
    state.SkipWithError("AACoefData is not where the design table puts it");
    return;
  }
  for (auto _ : state)
    for (int64_t i = 0; i < kWrites; ++i)
      benchmark::DoNotOptimize(ZefoRegisterWrite(board, kCoefData, static_cast<uint32_t>(i & 0xFFFF), 0));
  state.counters["writes"] = static_cast<double>(kWrites);
}
BENCHMARK(BM_BareRegisterWrites)->Unit(benchmark::kMillisecond);

}  // namespace
