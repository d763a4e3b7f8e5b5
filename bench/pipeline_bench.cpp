// The board's pipeline at 16384-pixel lines on one core: each stage's loop of
// the fast path alone (the camera link is folded into shading or the table, the
// output format into the table; the window and the image selector cost nothing
// per pixel), all stages fused, the straightforward stage units for comparison,
// and the camera. Items are pixels: items_per_second is pixels per second.
//
// BM_EndToEnd: one port's way for whole frames on one core, set up as
// compare_aravis sets up the board (a 16384-pixel ramp camera in the two-tap
// order, every stage on, 256 lines, a ring of 16 buffers): the line schedule
// and the ring's bookkeeping, the camera, the receiver and stages writing into
// the ring, and the host's copy of each finished frame. Its label gives each
// part's share of the thread's processor time (not of the wall clock: on a
// loaded machine that would count the other programs' turns too).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "dma_memory.h"
#include "line_schedule.h"
#include "pipeline.h"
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
  std::vector<uint16_t> line(kWidth);
  stage(state, [&] {
    kernels::shade(stream.data(), line.data(), m.shading.offset.data(), m.shading.gain.data(), kWidth, 0xFFF, 4, 14);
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
// Without the vector units: whether the processor's gathers pay.
void BM_StageKneeLut8PlainLoop(benchmark::State& s) {
  kernels::useVectorUnits(false);
  kneeLut<uint8_t>(s, 1);
  kernels::useVectorUnits(true);
}
BENCHMARK(BM_StageReadout);
BENCHMARK(BM_StageShading);
BENCHMARK(BM_StageKneeLut8);
BENCHMARK(BM_StageKneeLut16);
BENCHMARK(BM_StageKneeLut8FourTables);
BENCHMARK(BM_StageKneeLut8PlainLoop);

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

// A board with one design's registers for the end-to-end case: nothing changes
// while it runs, no pacing, free-running line timing.
class BenchHost : public ChannelHost {
 public:
  BenchHost(unsigned port, bool out16) : memories_(memories(kAll)) {
    const PortRegisters r = registers(kAll, out16);
    const std::string p = port == 0 ? "AA" : "AB";
    values_ = {{p + "AreaWidth", r.areaWidth},          {p + "AreaHeight", kLines - 1},
               {p + "OutputFormat", r.outputFormat},    {p + "ReadOutTaps", r.readOutTaps},
               {p + "ReadOutDirection", r.readOutDirection}, {p + "PixelOrder", r.pixelOrder},
               {p + "ReadOutMirror", r.readOutMirror},  {p + "ReadOutSwap", r.readOutSwap},
               {p + "CoefMultShift", r.coefMultShift},  {p + "ShadingSubEnable", r.shadingSubEnable},
               {p + "ShadingMultEnable", r.shadingMultEnable}, {p + "ImgSelectPeriod", 1},
               // The grabber's ExSync at the applet's defaults: 20 us period, 19 us exposure.
               {p + "TrgLine_ExSyncOn", 1},             {p + "TrgLine_ExSyncHigh", 1249},
               {p + "TrgLine_ExSyncLow", 1187}};
    memories_.generation = 1;
    CameraSettings s = defaultCameraSettings(port + 1);
    std::string message;
    if (applyCameraSettings("scene=ramp,depth=8,readout=4,width=16384", s, message) != 0) std::abort();
    camera_ = std::make_shared<const CameraSettings>(s);
  }
  static constexpr uint32_t kLines = 256;

  uint64_t registerValue(const std::string& name) const override {
    const auto it = values_.find(name);
    return it == values_.end() ? 0 : it->second;
  }
  std::shared_ptr<const CameraSettings> cameraSettings(unsigned) const override { return camera_; }
  bool pacing() const override { return false; }
  bool refreshMemories(unsigned, PortMemories& copy) const override {
    if (copy.generation == memories_.generation) return false;
    copy = memories_;
    return true;
  }
  uint64_t changes() const override { return 0; }
  void waitForChange(uint64_t, std::chrono::milliseconds) override {}
  timing::SignalSet signals() const override { return {}; }
  timing::CameraTiming cameraTiming(unsigned) const override {
    timing::CameraTiming t;
    t.minLinePeriod = static_cast<timing::Ticks>(std::ceil(timing::kTicksPerSecond / camera_->lineRate));
    return t;
  }
  void startLevels(unsigned, bool& software, uint32_t& outputs) const override {
    software = false;
    outputs = 0;
  }
  std::vector<timing::HostLevel> takeHostLevels(unsigned) override { return {}; }
  void publish(unsigned, timing::Ticks, int64_t) override {}

 private:
  std::map<std::string, uint64_t> values_;
  PortMemories memories_;
  std::shared_ptr<const CameraSettings> camera_;
};

// The worker's frame loop (DmaChannel::run without pacing and stop requests)
// with the camera and the stages called apart, as ChannelPipeline::produceLine
// calls them, and the host's copy after each frame; every part timed.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadClock, duration>;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec));
  }
};

void endToEnd(benchmark::State& state) {
  using Clock = ThreadClock;
  const auto port = static_cast<unsigned>(state.range(0));
  const bool out16 = state.range(1) != 0;
  BenchHost host(port, out16);
  PortRegisters r = PortRegisters::read(host, port);
  PortMemories m;
  host.refreshMemories(port, m);
  SimCamera camera;
  camera.configure(host.cameraSettings(port));
  FastPath fast;
  fast.configure(StageConfig{r, m, LinkInfo{camera.width(), camera.depth()}}, camera.linkOrder());
  std::vector<uint16_t> stream(camera.width() + kernels::kReadPast / sizeof(uint16_t));
  const size_t lineBytes = fast.lineBytes(), frameBytes = lineBytes * BenchHost::kLines;
  std::unique_ptr<DmaMemory> mem = DmaMemory::create(0, frameBytes, 16);
  std::vector<uint8_t> copy(frameBytes);
  std::unique_ptr<LineSchedule> schedule = makeLineSchedule(host, port);

  // Reading the thread's clock is a system call: what one costs comes off every lap.
  constexpr int kCalls = 1000;
  const auto calibration = Clock::now();
  for (int i = 1; i < kCalls; ++i) benchmark::DoNotOptimize(Clock::now());
  const Clock::duration perCall = (Clock::now() - calibration) / kCalls;

  Clock::duration parts[4] = {};  // bookkeeping, camera, stages, copy
  int64_t next = 1;
  for (auto _ : state) {
    auto t = Clock::now();
    auto lap = [&](int part) {
      const auto now = Clock::now();
      parts[part] += std::max(now - t - perCall, Clock::duration::zero());
      t = now;
    };
    const int64_t cameraFrame = schedule->beginFrame(BenchHost::kLines);
    uint8_t* dst = mem->beginPicture(next, false);
    LineRequest request;
    size_t written = 0;
    while (schedule->nextLine(request)) {
      lap(0);
      if (!request.take) continue;
      camera.sensorLine(request, cameraFrame, stream.data(), fast.streamUsed());
      lap(1);
      fast.process(stream.data(), dst + written);
      written += lineBytes;
      lap(2);
    }
    schedule->endFrame();
    mem->completePicture(next, written, false);
    lap(0);
    std::memcpy(copy.data(), mem->frame(next), frameBytes);
    benchmark::DoNotOptimize(copy.data());
    lap(3);
    ++next;
  }
  const double total = std::chrono::duration<double>(parts[0] + parts[1] + parts[2] + parts[3]).count();
  auto share = [&](int part) { return std::chrono::duration<double>(parts[part]).count() / total; };
  state.counters["camera"] = share(1);
  state.counters["stages"] = share(2);
  state.counters["dma"] = share(0);
  state.counters["copy"] = share(3);
  char label[128];
  std::snprintf(label, sizeof label, "port %c %s: camera %.0f%% stages %.0f%% dma %.0f%% copy %.0f%%",
                port == 0 ? 'A' : 'B', out16 ? "16-bit" : "8-bit", 100 * share(1), 100 * share(2),
                100 * share(0), 100 * share(3));
  state.SetLabel(label);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * BenchHost::kLines);
}
BENCHMARK(endToEnd)->Name("BM_EndToEnd")->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"port", "out16"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
