/*
 * Reads the knee LUT curve and recovers what the applet writes to the board for it and for
 * shading, by tracing register writes. traceWrites records (register name, value) pairs while an
 * action runs. decodeKneeTable and decodeShadingDownload rebuild tables from those pairs, using
 * registers prefixed AA for port 0 and AB for any other port. captureKneeTable writes the current
 * curve back under the trace and decodes it. writePlot draws curves as stacked grey PNG bands.
 */
#include "velmora_host/board_tables.h"

#include <algorithm>
#include <cmath>

#include "velmora_host/errors.h"
#include "velmora_host/image_file.h"
#include "velmora_knee_lut.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace velmora::host {

namespace {

std::string portPrefix(unsigned int port) { return port == 0 ? "AA" : "AB"; }

// The trace stays on only while a capture runs, however the capture ends.
class TraceOn {
 public:
  explicit TraceOn(uint32_t board) : board_(board) {
    const int r = ZefoSimTrace(board_, 1);
    if (r < 0) throw HostError("the board refuses the write trace: " + describeBoardError(r), r);
  }
  ~TraceOn() { ZefoSimTrace(board_, 0); }
  TraceOn(const TraceOn&) = delete;
  TraceOn& operator=(const TraceOn&) = delete;

 private:
  uint32_t board_;
};

// Any nonzero answer, not only a negative one, gives fallback.
int32_t readInt(Applet& applet, int id, unsigned int port, int32_t fallback) {
  int32_t v = 0;
  return applet.exports().Fg_getParameterWithType(applet.fg(), id, &v, port,
                                                  FG_PARAM_TYPE_INT32_T) == 0
             ? v
             : fallback;
}

}  // namespace

// The first get, with no buffer, only reports data.count; the second fills a vector of that size.
// An empty curve returns at once, without a second call.
std::vector<double> readKneeCurve(Applet& applet, unsigned int port, unsigned int channel) {
  const auto get = applet.exports().Fg_getParameterWithType;
  KneeLutData data{};
  data.channel = channel;
  int r = get(applet.fg(), FG_KNEE_LUT, &data, port, FG_PARAM_TYPE_AUTO);
  if (r < 0) throw HostError("FG_KNEE_LUT cannot be read: " + describeError(r), r);
  std::vector<double> values(data.count);
  if (values.empty()) return values;
  data.values = values.data();
  data.channel = channel;
  r = get(applet.fg(), FG_KNEE_LUT, &data, port, FG_PARAM_TYPE_AUTO);
  if (r < 0) throw HostError("FG_KNEE_LUT cannot be read: " + describeError(r), r);
  // The second get may report a different count only if the curve changed in between.
  values.resize(std::min<size_t>(values.size(), data.count));
  return values;
}

// Entries that cannot be read or have no name are skipped. TraceOn switches the trace off again
// even when action throws.
TraceEntries traceWrites(Applet& applet, const std::function<void()>& action) {
  const uint32_t board = applet.boardHandle();
  TraceEntries entries;
  TraceOn on(board);
  action();
  const int count = ZefoSimTraceCount(board);
  entries.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    uint64_t value = 0;
    if (ZefoSimTraceEntry(board, i, &name, &value) == 0 && name) entries.emplace_back(name, value);
  }
  return entries;
}

// Start, end and address are latched; each write stores start at addr and end at addr + 1 on the
// channel that its memory bit selects. Example: addr 3, start 100, end 140 and write 2 set points
// 3 and 4 of channel 1. Every one of the kPoints - 1 segments of each kept channel must be
// written, or the result is empty.
std::vector<std::vector<uint32_t>> decodeKneeTable(const TraceEntries& trace, unsigned int port) {
  constexpr int kPoints = KNEE_LUT_POINTS;
  const std::string prefix = portPrefix(port);
  const std::string startName = prefix + "KneeLutStart", endName = prefix + "KneeLutEnd",
                    addrName = prefix + "KneeLutAddr", writeName = prefix + "KneeLutWrite";
  std::vector<std::vector<uint32_t>> table(3, std::vector<uint32_t>(kPoints, 0));
  std::vector<std::vector<bool>> seen(3, std::vector<bool>(kPoints - 1, false));
  uint64_t start = 0, end = 0, addr = 0;
  bool fourthMemory = false;
  for (const auto& [name, value] : trace) {
    if (name == startName) start = value;
    else if (name == endName) end = value;
    else if (name == addrName) addr = value;
    else if (name == writeName) {
      // Memory bits 1, 2, 4: channels 0..2; a grey table goes to 8 as well.
      if (value == 8) fourthMemory = true;
      const int channel = value == 1 ? 0 : value == 2 ? 1 : value == 4 ? 2 : -1;
      // Value 8 maps to no channel and stops here, as does an address past the last segment.
      if (channel < 0 || addr >= static_cast<uint64_t>(kPoints - 1)) continue;
      table[channel][addr] = static_cast<uint32_t>(start);
      table[channel][addr + 1] = static_cast<uint32_t>(end);
      seen[channel][addr] = true;
    }
  }
  // A write to memory 8 anywhere in the trace keeps only channel 0.
  const size_t channels = fourthMemory ? 1 : 3;
  table.resize(channels);
  for (size_t c = 0; c < channels; ++c)
    if (std::find(seen[c].begin(), seen[c].end(), false) != seen[c].end()) return {};
  return table;
}

std::vector<std::vector<uint32_t>> captureKneeTable(Applet& applet, unsigned int port) {
  // The same curve goes back with its kind and flag; only the download matters.
  KneeLutData data{};
  const int r = applet.exports().Fg_getParameterWithType(applet.fg(), FG_KNEE_LUT, &data, port,
                                                         FG_PARAM_TYPE_AUTO);
  if (r < 0) throw HostError("FG_KNEE_LUT cannot be read: " + describeError(r), r);
  std::vector<double> curve = readKneeCurve(applet, port, 0);
  data.values = curve.data();
  data.count = static_cast<uint32_t>(curve.size());
  data.channel = 0;
  int result = 0;
  const TraceEntries trace = traceWrites(applet, [&] {
    result = applet.exports().Fg_setParameterWithType(applet.fg(), FG_KNEE_LUT, &data, port,
                                                      FG_PARAM_TYPE_AUTO);
  });
  // Checked after traceWrites returns, so the trace is already off when this throws.
  if (result < 0)
    throw HostError("the knee LUT cannot be downloaded: " + describeError(result), result);
  auto table = decodeKneeTable(trace, port);
  // A design without port B's own registers serves port B through port A's.
  if (table.empty() && port == 1) table = decodeKneeTable(trace, 0);
  if (table.empty()) throw HostError("no knee LUT download reached the board");
  return table;
}

// For depths above 8 the shift is 16 minus the depth; otherwise it is the output bits minus 8.
// Formats 4 and 5 count as 10 bits. Example: depth 12 gives 65536 >> 4 = 4096; depth 8 with
// FG_GRAY16 gives 256.
uint32_t kneeFullScale(Applet& applet, unsigned int port) {
  const int32_t depth = readInt(applet, FG_PIXELDEPTH, port, 8);
  const int32_t format = readInt(applet, FG_FORMAT, port, FG_GRAY);
  const int outputBits = (format == FG_GRAY16 || format == FG_COL48) ? 16
                         : (format == 4 || format == 5)               ? 10
                                                                      : 8;
  const int shift = std::max(0, depth > 8 ? 16 - depth : outputBits - 8);
  return 65536u >> shift;
}

// Memory 1 collects offsets and memory 2 gains, each up to its first CoefEol of 1. The download
// counts only when CoefOffset returns to 0 after both lines are done; otherwise the result is
// false and out is untouched.
bool decodeShadingDownload(const TraceEntries& trace, unsigned int port,
                           ShadingCoefficients& out) {
  const std::string prefix = portPrefix(port);
  const std::string shiftName = prefix + "CoefMultShift", memoryName = prefix + "CoefOffset",
                    dataName = prefix + "CoefData", eolName = prefix + "CoefEol";
  bool found = false;
  bool complete = false;
  int shift = 0;
  uint64_t memory = 0;
  std::vector<uint16_t> words[2];
  bool lineDone[2] = {};
  for (const auto& [name, value] : trace) {
    if (name == shiftName) {
      // The shift opens every download; the last download is what the board holds.
      found = true;
      complete = false;
      shift = static_cast<int>(value);
      memory = 0;
      words[0].clear();
      words[1].clear();
      lineDone[0] = lineDone[1] = false;
    } else if (!found) {
      continue;
    } else if (name == memoryName) {
      memory = value;
      if (memory == 0 && lineDone[0] && lineDone[1]) complete = true;
    } else if (name == dataName && (memory == 1 || memory == 2)) {
      // Every line of a memory repeats the first.
      if (!lineDone[memory - 1]) words[memory - 1].push_back(static_cast<uint16_t>(value));
    } else if (name == eolName && value == 1 && (memory == 1 || memory == 2)) {
      lineDone[memory - 1] = true;
    }
  }
  if (!complete) return false;
  out.shift = shift;
  // Example: with shift 1 the divisor is 16384, so a gain word of 16384 is 1.0; an offset of 65535
  // is 1.0.
  const double gainScale = static_cast<double>(32768 >> std::clamp(shift, 0, 2));
  out.offsets.clear();
  out.gains.clear();
  for (uint16_t w : words[0]) out.offsets.push_back(w / 65535.0);
  for (uint16_t w : words[1]) out.gains.push_back(w / gainScale);
  return true;
}

// Curves are drawn white on black, one band each, with a grey line above every band after the
// first. A fullScale that is not positive counts as 1, and non-finite values sit on the bottom
// row.
void writePlot(const std::string& path, int width, int bandHeight,
               const std::vector<PlotCurve>& curves) {
  if (width < 2 || bandHeight < 2 || curves.empty() || width > 8192 || bandHeight > 8192 ||
      curves.size() > 16)
    throw HostError("bad plot geometry");
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> pixels(w * static_cast<size_t>(bandHeight) * curves.size(), 0);
  for (size_t band = 0; band < curves.size(); ++band) {
    const PlotCurve& c = curves[band];
    const size_t top = band * static_cast<size_t>(bandHeight);
    if (band > 0)
      std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(top * w), w, uint8_t{96});
    if (c.values.empty()) continue;
    const double scale = c.fullScale > 0 ? c.fullScale : 1.0;
    auto rowOf = [&](double v) {
      const double clamped = std::isfinite(v) ? std::clamp(v / scale, 0.0, 1.0) : 0.0;
      // Example: bandHeight 101 and a value at half of full scale give row 50.
      return static_cast<int>(std::lround((1.0 - clamped) * (bandHeight - 1)));
    };
    const size_t n = c.values.size();
    int previous = -1;
    for (int x = 0; x < width; ++x) {
      int low, high;
      if (n > w) {
        // More points than columns: the column shows the whole range of its points, so
        // alternating values stay visible instead of aliasing into a false slope.
        const size_t first = static_cast<size_t>(x) * n / w;
        // Example: 1000 points over 400 columns give column 0 points 0 to 1 and column 1 points 2
        // to 4.
        const size_t last = std::max(first, (static_cast<size_t>(x) + 1) * n / w - 1);
        const auto [lo, hi] = std::minmax_element(c.values.begin() + static_cast<std::ptrdiff_t>(first),
                                                  c.values.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        // The largest value gives the smallest row, since rows grow downward.
        low = rowOf(*hi);
        high = rowOf(*lo);
      } else {
        // Linear between the two points around this column.
        const double pos =
            n == 1 ? 0.0 : static_cast<double>(x) * static_cast<double>(n - 1) / (width - 1);
        const size_t i = std::min(static_cast<size_t>(pos), n - 1);
        const size_t j = std::min(i + 1, n - 1);
        low = high = rowOf(c.values[i] + (c.values[j] - c.values[i]) * (pos - static_cast<double>(i)));
      }
      // Steep parts stay connected: the span reaches the previous column's row.
      if (previous >= 0) {
        low = std::min(low, previous);
        high = std::max(high, previous);
      }
      for (int y = low; y <= high; ++y)
        pixels[(top + static_cast<size_t>(y)) * w + static_cast<size_t>(x)] = 255;
      previous = (low + high) / 2;
    }
  }
  writeGreyImage(path, ImageFormat::Png, width, bandHeight * static_cast<int>(curves.size()), 1,
                 pixels.data());
}

}  // namespace velmora::host
