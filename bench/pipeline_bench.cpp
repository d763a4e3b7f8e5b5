// The board's pipeline at 16384-pixel lines on one core: each stage's loop of
// the fast path alone (the camera link is folded into shading or the table, the
// output format into the table; the window and the image selector cost nothing
// per pixel), all stages fused, the straightforward stage units for comparison,
// and the camera. Items are pixels: items_per_second is pixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "camera/camera.h"
#include "stages/fast_path.h"
#include "stages/kernels.h"
#include "stages/stage_chain.h"

namespace {

using namespace zefo_sim;

constexpr uint32_t kWidth = 16384;

enum Stages : unsigned { kNone = 0, kReadout = 1, kShading = 2, kLut = 4, kAll = 7 };

PortRegisters registers(unsigned stages, bool out16) {
  PortRegisters r;
  r.areaWidth = kWidth / 4 - 1;
  r.areaHeight = 0;
  r.outputFormat = out16;
  if (stages & kReadout) {  // two taps from both ends inwards
    r.readOutTaps = 1;
    r.readOutDirection = 3;
    r.pixelOrder = 177;
    r.readOutMirror = r.readOutSwap = 3;
  }
  if (stages & kShading) {
    r.shadingSubEnable = r.shadingMultEnable = 1;
    r.coefMultShift = 1;
  }
  return r;
}

PortMemories memories(unsigned stages) {
  PortMemories m;
  for (uint32_t i = 0; i < ShadingMemory::kCapacity; ++i) {
    m.shading.offset[i] = static_cast<uint16_t>(500 + i % 97);
    m.shading.gain[i] = static_cast<uint16_t>(16384 + i % 3000);
  }
  if (stages & kLut)  // gamma 2.2
    for (auto& table : m.lut.tables)
      for (unsigned i = 0; i < KneeLutMemory::kSegments; ++i) {
        auto point = [](unsigned k) { return static_cast<int32_t>(std::pow(k / 1024.0, 1 / 2.2) * 65536 + 0.5); };
        table[i] = {std::min(point(i), 65535), point(i + 1)};
      }
  return m;
}

std::vector<uint16_t> streamLine() {
  std::vector<uint16_t> line(kWidth + 2);  // the gathers read a word past the end
  for (uint32_t x = 0; x < kWidth; ++x) line[x] = static_cast<uint16_t>((x * 7 + 13) & 0xFFF);
  return line;
}

template <class Path>
void run(benchmark::State& state, unsigned stages, bool out16) {
  const PortRegisters r = registers(stages, out16);
  const PortMemories m = memories(stages);
  const StageConfig config{r, m, LinkInfo{kWidth, 12}};
  Path path;
  path.configure(config);
  const std::vector<uint16_t> stream = streamLine();
  std::vector<uint8_t> out(size_t{kWidth} * (out16 ? 2 : 1));
  for (auto _ : state) {
    path.process(stream.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth);
}

template <class F>
void stage(benchmark::State& state, F&& f) {
  for (auto _ : state) {
    f();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth);
}

void BM_StageReadout(benchmark::State& state) {
  const ReadoutMap map = readoutMap(ReadoutSettings::from(registers(kReadout, false)), kWidth);
  const std::vector<uint16_t> stream = streamLine();
  kernels::ClockGather gather;
  gather.prepare(map.source.data(), kWidth);
  std::vector<uint16_t> out(kWidth);
  stage(state, [&] { gather.run(stream.data(), out.data()); });
}
void BM_StageShading(benchmark::State& state) {
  const PortMemories m = memories(kShading);
  const std::vector<uint16_t> stream = streamLine();
  std::vector<uint16_t> line(kWidth + 2);
  stage(state, [&] {
    std::copy(stream.begin(), stream.end(), line.begin());  // the line is shaded in place
    kernels::shade(line.data(), m.shading.offset.data(), m.shading.gain.data(), kWidth, 0xFFF, 4, 14);
  });
}
template <class Out>
void kneeLut(benchmark::State& state, unsigned tables) {
  std::vector<Out> table(65536 * tables + 4);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<Out>(std::sqrt(static_cast<double>(i % 65536)) * (sizeof(Out) == 1 ? 1 : 256));
  const std::vector<uint16_t> line = streamLine();
  std::vector<Out> out(kWidth);
  stage(state, [&] { kernels::lookup(line.data(), table.data(), tables, kWidth, out.data()); });
}
void BM_StageKneeLut8(benchmark::State& s) { kneeLut<uint8_t>(s, 1); }
void BM_StageKneeLut16(benchmark::State& s) { kneeLut<uint16_t>(s, 1); }
void BM_StageKneeLut8FourTables(benchmark::State& s) { kneeLut<uint8_t>(s, 4); }
BENCHMARK(BM_StageReadout);
BENCHMARK(BM_StageShading);
BENCHMARK(BM_StageKneeLut8);
BENCHMARK(BM_StageKneeLut16);
BENCHMARK(BM_StageKneeLut8FourTables);

void BM_FastAllStages8(benchmark::State& s) { run<FastPath>(s, kAll, false); }
void BM_FastAllStages16(benchmark::State& s) { run<FastPath>(s, kAll, true); }
void BM_StageUnitsAllStages8(benchmark::State& s) { run<StageChain>(s, kAll, false); }
BENCHMARK(BM_FastAllStages8);
BENCHMARK(BM_FastAllStages16);
BENCHMARK(BM_StageUnitsAllStages8);

void camera(benchmark::State& state, const char* settings) {
  CameraSettings s = defaultCameraSettings(1);
  s.width = kWidth;
  std::string message;
  if (applyCameraSettings(settings, s, message) != 0) {
    state.SkipWithError(message.c_str());
    return;
  }
  SimCamera cam;
  cam.configure(std::make_shared<const CameraSettings>(s));
  std::vector<uint16_t> out(kWidth);
  LineRequest request;
  for (auto _ : state) {
    cam.line(request, 1, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth);
}
void BM_CameraRamp(benchmark::State& s) { camera(s, "scene=ramp"); }
void BM_CameraRampTaps(benchmark::State& s) { camera(s, "scene=ramp,readout=4"); }
void BM_CameraWebDefects(benchmark::State& s) { camera(s, "scene=web"); }
void BM_CameraWebDefectsTaps(benchmark::State& s) { camera(s, "scene=web,readout=4"); }
BENCHMARK(BM_CameraRamp);
BENCHMARK(BM_CameraRampTaps);
BENCHMARK(BM_CameraWebDefects);
BENCHMARK(BM_CameraWebDefectsTaps);

}  // namespace
