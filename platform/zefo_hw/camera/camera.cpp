#include "camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "../stages/kernels.h"

namespace zefo_sim {

namespace {

constexpr size_t kNoiseTable = 65536;

uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Reproducible random numbers from a seed and a stream name.
class Random {
 public:
  Random(uint32_t seed, uint64_t stream) : state_(splitmix(seed * 0x100000001B3ull ^ stream)) {}
  uint64_t next() { return state_ = splitmix(state_); }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double normal() {
    const double u = std::max(uniform(), 1e-300), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
  }

 private:
  uint64_t state_;
};

// The sensor: signal, offset and noise, rounded and held within full scale.
ZEFO_VECTOR_CLONES
void sense(const float* __restrict radiance, const float* __restrict gain, const float* __restrict dark,
           const float* __restrict noise, float exposure, float full, uint32_t width, uint16_t* __restrict out) {
  if (noise) {
    for (uint32_t x = 0; x < width; ++x) {
      const float v = radiance[x] * gain[x] * exposure + dark[x] + noise[x];
      out[x] = static_cast<uint16_t>(std::clamp(v, 0.0f, full) + 0.5f);
    }
  } else {
    for (uint32_t x = 0; x < width; ++x) {
      const float v = radiance[x] * gain[x] * exposure + dark[x];
      out[x] = static_cast<uint16_t>(std::clamp(v, 0.0f, full) + 0.5f);
    }
  }
}

ZEFO_VECTOR_CLONES
void texture(const float* __restrict columns, const int8_t* __restrict a, const int8_t* __restrict b,
             const float* __restrict weave, float level, uint32_t width, float* __restrict out) {
  for (uint32_t x = 0; x < width; ++x)
    out[x] = columns[x] + weave[x] + level + static_cast<float>(a[x] + b[x]) * (0.05f / 254.0f);
}

// A 5 x 7 font for the labels printed on the web: rows top down, bit 4 the
// left column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
};

const Glyph* glyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;  // a space
}

ZEFO_VECTOR_CLONES
void rampLine(uint32_t base, uint32_t mask, uint32_t width, uint16_t* __restrict out) {
  for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>((base + x) & mask);
}

enum Stream : uint64_t { kPrnu = 1, kDsnu, kNoise, kNoiseStart, kWebColumns, kWebGrainA, kWebGrainB, kDefects };

}  // namespace

// A woven material scrolling under the camera: a basket weave, fibre streaks
// along the web, a grain that changes from row to row, a slow thickness
// variation, now and then a spot or a scratch, and printed on it registration
// crosses near both edges and numbered labels, so that what the camera and the
// board do to the picture is told at a glance from what is on the web.
class WebScene {
 public:
  WebScene(uint32_t seed, uint32_t width) : seed_(seed), width_(width) {
    columns_.resize(width);
    Random streaks(seed, kWebColumns);
    // Value noise over about 40 pixels plus a little per column.
    const uint32_t knots = width / 40 + 2;
    std::vector<float> knot(knots);
    for (auto& k : knot) k = static_cast<float>(streaks.normal() * 0.004);
    for (uint32_t x = 0; x < width; ++x) {
      const float t = static_cast<float>(x) / 40.0f;
      const auto i = static_cast<uint32_t>(t);
      const float f = t - static_cast<float>(i), s = f * f * (3 - 2 * f);
      columns_[x] = 0.5f + knot[i] * (1 - s) + knot[i + 1] * s + static_cast<float>(streaks.normal() * 0.001);
    }
    grain(grainA_, kGrainRowsA, kWebGrainA);
    grain(grainB_, kGrainRowsB, kWebGrainB);
    // Basket weave: squares of threads running across and along the web in turn.
    weave_.resize(size_t{kWeaveRows} * width);
    for (uint32_t y = 0; y < kWeaveRows; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const bool across = ((x / kThread) + (y / kThread)) % 2 == 0;
        const uint32_t phase = across ? y % kThread : x % kThread;
        weave_[size_t{y} * width + x] = static_cast<float>(0.12 * std::sin(M_PI * (phase + 0.5) / kThread) - 0.08);
      }
  }

  // The first n pixels of row y (the marks and defects may touch the rest).
  void row(uint64_t y, float* out, uint32_t n) const {
    // Thickness: two slow waves.
    const double yd = static_cast<double>(y);
    const float level = static_cast<float>(0.03 * std::sin(yd * 0.0021) + 0.02 * std::sin(yd * 0.00053 + 1.0));
    const int8_t* a = &grainA_[(y % kGrainRowsA) * width_];
    const int8_t* b = &grainB_[(y % kGrainRowsB) * width_];
    texture(columns_.data(), a, b, &weave_[(y % kWeaveRows) * width_], level, n, out);
    defects(y, out);
    print(y, out);
  }

 private:
  static constexpr uint32_t kGrainRowsA = 64, kGrainRowsB = 61;
  static constexpr uint64_t kBand = 256;  // rows per defect draw
  static constexpr uint32_t kThread = 12, kWeaveRows = 2 * kThread;
  static constexpr uint64_t kMarkPeriod = 320, kLabelPeriod = 640;  // rows
  static constexpr uint32_t kScale = 8;  // font pixels per glyph dot
  static constexpr float kInk = 0.08f, kPaper = 0.85f;

  // Registration crosses at both edges and a label with "VELMORA" and its
  // number on white paper, in ink.
  void print(uint64_t y, float* out) const {
    const uint64_t markRow = (y + kMarkPeriod / 2) % kMarkPeriod;  // the cross's middle at 0
    const uint32_t arm = 24, bar = 3;
    const int64_t dy = markRow < kMarkPeriod / 2 ? static_cast<int64_t>(markRow) : static_cast<int64_t>(markRow) - static_cast<int64_t>(kMarkPeriod);
    if (width_ >= 16 * arm && std::abs(dy) <= arm) {
      for (const uint32_t cx : {width_ / 32 + arm, width_ - width_ / 32 - arm}) {
        const bool across = std::abs(dy) <= bar;
        fill(across ? cx - arm : cx - bar, across ? cx + arm + 1 : cx + bar + 1, kInk, out);
      }
    }
    // The label: a margin of paper around one line of text.
    const uint64_t labelRow = y % kLabelPeriod, margin = kScale * 2, height = 7 * kScale + 2 * margin;
    const uint64_t labelTop = kLabelPeriod / 2;
    if (labelRow < labelTop || labelRow >= labelTop + height) return;
    char text[16];
    std::snprintf(text, sizeof text, "VELMORA %04u", static_cast<unsigned>(y / kLabelPeriod + 1) % 10000);
    const uint32_t advance = 6 * kScale, left = width_ / 16;
    const auto length = static_cast<uint32_t>(std::strlen(text));
    fill(left, left + length * advance + 2 * static_cast<uint32_t>(margin) - kScale, kPaper, out);
    const int64_t dotRow = (static_cast<int64_t>(labelRow - labelTop) - static_cast<int64_t>(margin)) / kScale;
    if (labelRow - labelTop < margin || dotRow >= 7) return;
    for (uint32_t i = 0; i < length; ++i) {
      const Glyph* g = glyph(text[i]);
      if (!g) continue;
      for (uint32_t col = 0; col < 5; ++col)
        if ((g->rows[dotRow] >> (4 - col)) & 1) {
          const uint32_t x = left + static_cast<uint32_t>(margin) + i * advance + col * kScale;
          fill(x, x + kScale, kInk, out);
        }
    }
  }

  void fill(uint32_t from, uint32_t to, float value, float* out) const {
    for (uint32_t x = from; x < std::min(to, width_); ++x) out[x] = value;
  }

  void grain(std::vector<int8_t>& g, uint32_t rows, uint64_t stream) {
    g.resize(size_t{rows} * width_);
    Random r(seed_, stream);
    for (auto& v : g) v = static_cast<int8_t>(static_cast<int>(r.next() % 255) - 127);
  }

  // Spots (round, darker or brighter) and scratches (thin dark lines running
  // nearly along the web), drawn per band of rows from the seed.
  void defects(uint64_t y, float* out) const {
    const uint64_t band = y / kBand;
    for (uint64_t b = band >= 5 ? band - 5 : 0; b <= band; ++b) {
      Random r(seed_, kDefects ^ (b << 8));
      if (r.uniform() < 0.4) {
        const double cx = r.uniform() * width_, cy = static_cast<double>(b * kBand) + r.uniform() * kBand;
        const double radius = 2 + r.uniform() * 10;
        const float factor = r.uniform() < 0.7 ? 0.45f : 1.35f;
        const double dy = static_cast<double>(y) - cy;
        if (std::abs(dy) < radius) span(cx - std::sqrt(radius * radius - dy * dy), cx + std::sqrt(radius * radius - dy * dy), factor, out);
      } else {
        r.next(), r.next(), r.next(), r.next();
      }
      if (r.uniform() < 0.25) {
        const double x0 = r.uniform() * width_, y0 = static_cast<double>(b * kBand) + r.uniform() * kBand;
        const double length = 200 + r.uniform() * 1000, slope = (r.uniform() - 0.5) * 0.1;
        const double w = 1 + r.uniform();
        const double dy = static_cast<double>(y) - y0;
        if (dy >= 0 && dy < length) span(x0 + slope * dy, x0 + slope * dy + w, 0.6f, out);
      }
    }
  }

  void span(double from, double to, float factor, float* out) const {
    const auto x0 = static_cast<int64_t>(std::max(0.0, std::floor(from)));
    const auto x1 = static_cast<int64_t>(std::min<double>(width_, std::ceil(to)));
    for (int64_t x = x0; x < x1; ++x) out[x] *= factor;
  }

  uint32_t seed_, width_;
  std::vector<float> columns_;
  std::vector<int8_t> grainA_, grainB_;
  std::vector<float> weave_;
};

SimCamera::SimCamera() = default;
SimCamera::~SimCamera() = default;

void SimCamera::configure(const std::shared_ptr<const CameraSettings>& settings) {
  const uint32_t width = settings->width;
  if (settings == settings_ && width == width_) return;
  const bool sameWeb = settings_ && web_ && settings_->seed == settings->seed && width == width_;
  settings_ = settings;
  width_ = width;
  const CameraSettings& s = *settings_;

  natural_.assign(width + kernels::kReadPast / sizeof(uint16_t), 0);
  radiance_.assign(width, 0.0f);
  taps_.configure(s.readout, width);
  if (s.scene == Scene::Web && !sameWeb)
    web_ = std::make_unique<WebScene>(s.seed, width);
  else if (s.scene != Scene::Web)
    web_.reset();

  // The sensor, prepared for every scene but the ramp.
  const auto full = static_cast<double>(s.maxSample());
  gain_.resize(width);
  dark_.resize(width);
  Random prnu(s.seed, kPrnu), dsnu(s.seed, kDsnu);
  // Part of the gain spread belongs to groups of neighbouring columns (their
  // read-out amplifiers), so that it shows as stripes; the parts add up to prnu.
  constexpr uint32_t kColumnGroup = 8;
  double group = 0;
  for (uint32_t x = 0; x < width; ++x) {
    const double u = width > 1 ? 2.0 * x / (width - 1) - 1.0 : 0.0;
    const double optics = 1.0 - s.falloff / 100.0 * u * u;
    if (x % kColumnGroup == 0) group = prnu.normal();
    const double g = std::max(0.0, 1.0 + s.prnu / 100.0 * (0.6 * prnu.normal() + 0.8 * group));
    gain_[x] = static_cast<float>(full * s.light * optics * g);
    dark_[x] = static_cast<float>(std::max(0.0, s.dsnu * (3.0 + dsnu.normal())));
  }
  noise_.assign(s.noise > 0 ? kNoiseTable + width : 0, 0.0f);
  Random noise(s.seed, kNoise);
  for (auto& n : noise_) n = static_cast<float>(s.noise * noise.normal());
}

uint64_t SimCamera::sceneRow(const LineRequest& request) const {
  if (settings_->speed <= 0) return linesTaken_;
  return static_cast<uint64_t>(std::max<double>(0.0, static_cast<double>(request.timeNs) * 1e-9 * settings_->speed));
}

void SimCamera::skip(const LineRequest&) { ++linesTaken_; }

void SimCamera::ramp(const LineRequest& request, int64_t frame, uint32_t n, uint16_t* out) const {
  // Sensor pixel x of camera line y of the camera's frame f is (x + y + f),
  // except the first eight: f in pixels 0-3 and y in 4-7, a byte each, least
  // significant first, at the top of the sample.
  const uint32_t mask = settings_->maxSample();
  const uint32_t y = request.cameraLine;
  const auto base = static_cast<uint32_t>(static_cast<uint64_t>(frame) + y);
  rampLine(base, mask, n, out);
  const int shift = settings_->depth - 8;
  const auto pic = static_cast<uint64_t>(frame);
  for (uint32_t x = 0; x < std::min<uint32_t>(n, 8); ++x) {
    const uint64_t byte = x < 4 ? (pic >> (8 * x)) & 0xFF : (uint64_t{y} >> (8 * (x - 4))) & 0xFF;
    out[x] = static_cast<uint16_t>(byte << shift);
  }
}

void SimCamera::radiance(uint64_t row, uint32_t n) {
  const CameraSettings& s = *settings_;
  float* r = radiance_.data();
  switch (s.scene) {
    case Scene::Flat: {
      const double level = s.level < 0 ? (s.maxSample() + 1) / 2.0 : s.level;
      std::fill(radiance_.begin(), radiance_.begin() + n, static_cast<float>(level / s.maxSample()));
      break;
    }
    case Scene::Web:
      web_->row(row, r, n);
      break;
    case Scene::File: {
      const SceneImage& image = *s.image;
      const uint16_t* src = &image.samples[(row % image.height) * image.width];
      const uint32_t m = std::min(n, image.width);
      for (uint32_t x = 0; x < m; ++x) r[x] = static_cast<float>(src[x]) * (1.0f / 65535.0f);
      std::fill(radiance_.begin() + m, radiance_.begin() + std::max(m, n), 0.0f);
      break;
    }
    case Scene::Ramp:
      break;
  }
}

void SimCamera::line(const LineRequest& request, int64_t frame, uint16_t* out, uint32_t used) {
  if (taps_.natural()) {
    // In natural order the link's first samples are the sensor's first pixels.
    sensorLine(request, frame, out, used);
    return;
  }
  sensorLine(request, frame, natural_.data(), width_);
  taps_.send(natural_.data(), out);
}

void SimCamera::sensorLine(const LineRequest& request, int64_t frame, uint16_t* natural, uint32_t used) {
  const uint64_t row = sceneRow(request);
  ++linesTaken_;
  const uint32_t count = std::min(used, width_);
  if (settings_->scene == Scene::Ramp) {
    ramp(request, frame, count, natural);
  } else {
    radiance(row, count);
    const auto full = static_cast<float>(settings_->maxSample());
    const auto exposure = static_cast<float>(request.exposure);
    const float* r = radiance_.data();
    const float* g = gain_.data();
    const float* d = dark_.data();
    const float* n = nullptr;
    if (!noise_.empty()) {
      // A reproducible place in the noise table for every line taken.
      const uint64_t h = splitmix(settings_->seed ^ (linesTaken_ * 0x9E3779B97F4A7C15ull));
      n = noise_.data() + h % kNoiseTable;
    }
    sense(r, g, d, n, exposure, full, count, natural);
  }
}

}  // namespace zefo_sim
