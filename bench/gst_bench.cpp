// velmorasrc ! fakesink against the host library's own acquisition (grab: pictures copied out
// of the ring) of the same pictures: port A, 1024 x 64 8-bit pictures, pacing off, the
// applet opened anew in each iteration of both. The two run interleaved, five times each;
// the last line is
//   ratio gst/host=R
// the median pictures per second of the element over that of the host library.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "velmora_host/acquisition.h"
#include "velmora_host/applet.h"
#include "velmora_params.h"
#include "velmorasrc.h"
#include "zefo_hw.h"

namespace {

// Pictures per iteration in both benchmarks; SetItemsProcessed multiplies it by the iteration
// count, so items_per_second reads as pictures per second.
constexpr int kPictures = 2000;
constexpr int kWidth = 1024;
constexpr int kHeight = 64;

// Resolved once, on the first call, so the host grab and the element's description load the same
// applet file.
const std::string& appletPath() {
  static const std::string path = velmora::host::AppletLibrary::defaultPath();
  return path;
}

// The library is loaded once, outside the timed loop; each iteration opens the applet anew on
// board 0, turns pacing off, sets the size on port 0 and grabs kPictures.
void BM_HostGrab(benchmark::State& state) {
  const auto library = velmora::host::AppletLibrary::load(appletPath());
  for (auto _ : state) {
    velmora::host::Applet applet(library, 0);
    ZefoSimSetPacing(applet.boardHandle(), 0);
    // The results of these sets are not checked; a refused size shows up only through the
    // delivered count below.
    for (const auto& [id, value] : {std::pair{FG_WIDTH, kWidth}, std::pair{FG_HEIGHT, kHeight}}) {
      int32_t v = value;
      applet.exports().Fg_setParameterWithType(applet.fg(), id, &v, 0, FG_PARAM_TYPE_INT32_T);
    }
    velmora::host::GrabRequest request;
    request.ports = {0};
    request.frames = kPictures;
    // The callback only keeps the frame's data observable, so the copy the grab makes is not
    // optimized away.
    request.onFrame = [](const velmora::host::PortStats&, int64_t,
                         const std::vector<uint8_t>& frame) {
      benchmark::DoNotOptimize(frame.data());
    };
    std::vector<velmora::host::PortStats> stats;
    velmora::host::grab(applet, request, stats);
    // A short grab marks the run as errored, and RateReporter then leaves its rate out of the
    // median.
    if (stats.empty() || stats[0].delivered != kPictures) state.SkipWithError("pictures lost");
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
}

void BM_GstSource(benchmark::State& state) {
  // Carries the same count, size and pacing as the host grab as element properties; with these
  // constants, settings reads FG_WIDTH=1024,FG_HEIGHT=64.
  const std::string description = "velmorasrc applet=\"" + appletPath() +
                                  "\" pacing=false num-buffers=" + std::to_string(kPictures) +
                                  " settings=FG_WIDTH=" + std::to_string(kWidth) +
                                  ",FG_HEIGHT=" + std::to_string(kHeight) + " ! fakesink name=sink";
  for (auto _ : state) {
    // Parsed inside the loop, so each iteration opens the applet anew, as the host benchmark does.
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // num-buffers makes the source end the stream after kPictures, so EOS marks a full run; an
    // error or 60 s of silence fails it.
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(m, &error, nullptr);
      state.SkipWithError(error->message);
      g_error_free(error);
    } else if (!m) {
      state.SkipWithError("no EOS within 60 s");
    }
    if (m) gst_message_unref(m);
    // The pipeline goes back to the NULL state before the references are dropped, so it is stopped
    // when it is freed.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
}

BENCHMARK(BM_HostGrab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GstSource)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shows the runs as usual and keeps each one's rate for the ratio.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Only per-repetition rows count: aggregate rows such as mean or stddev, and errored runs,
      // would distort the median.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto it = run.counters.find("items_per_second");
      // Keyed by function name, so all five repetitions of each benchmark collect under one entry.
      if (it != run.counters.end()) rates[run.run_name.function_name].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> rates;
};

// For an even count this takes the upper middle value, e.g. the third smallest of four; an empty
// list gives 0, which main treats as a failure.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  // Registers the element in-process, so gst_parse_launch finds velmorasrc without searching for
  // plugins.
  gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "velmora", "velmorasrc",
                             gst_velmora_register, "bench", "Proprietary", "velmora", "velmora",
                             "https://velmora.invalid/");
  // Interleaved repetitions: a machine busy with other work slows both alike.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Inserted right after the program name, ahead of the user's own flags.
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data()});
  // Initialize takes the count by pointer and may lower it as it consumes flags, so it gets this
  // copy of the size.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double host = median(reporter.rates["BM_HostGrab"]);
  const double gst = median(reporter.rates["BM_GstSource"]);
  std::printf("host %.0f pictures/s, gst %.0f pictures/s\n", host, gst);
  // Prints 0 when the host rate is missing; the exit status below is then 1.
  std::printf("ratio gst/host=%.3f\n", host > 0 ? gst / host : 0.0);
  return host > 0 && gst > 0 ? 0 : 1;
}
