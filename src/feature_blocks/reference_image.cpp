/*
 * Turns reference images into per-column shading coefficients and loads them for one port. Each
 * column of an 8- or 16-bit single-channel TIFF or an 8-bit BMP is averaged over all rows, either
 * as a fraction of full scale for offsets or as the capped gain that lifts its mean to full scale.
 * The offset image is read first, then the gain image; both go into a temporary shading master,
 * and writeActLine downloads them.
 */
#include "feature_blocks/reference_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "feature_blocks/line_shading.h"
#include "feature_blocks/shading_master.h"
#include "imgfrt.h"
#include "parameters/parameter_registry.h"
#include "velmora_errors.h"
#include "velmora_params.h"

namespace {

struct FreeBuffer {
  void operator()(void* p) const { ImgfrtFreeBuffer(p); }
};

// Gain bound before any dark column is seen, and once one is.
constexpr double kGainBound = 1.99951171875;
constexpr double kDarkColumnGainBound = 7.998046875;

}  // namespace

int readReferenceImage(const char* fileName, bool normalise, std::vector<double>& line) {
  line.clear();
  // No file name means no image: success with an empty line, so every column later takes the
  // neutral value.
  if (!fileName || fileName[0] == '\0') return 0;
  void* raw = nullptr;
  int32_t width = 0, height = 0, bits = 8, samples = 1;
  int ok = 0;
  if (std::strstr(fileName, ".tiff") || std::strstr(fileName, ".tif")) {
    ok = ImgfrtReadTiff(fileName, &raw, &width, &height, &bits, &samples);
    if (!ok || (bits != 8 && bits != 16) || samples != 1) ok = 0;
  } else if (std::strstr(fileName, ".bmp")) {
    ok = ImgfrtReadBmp(fileName, &raw, &width, &height, &bits);
    if (!ok || bits != 8) ok = 0;
  }
  // Wrapped before any check so the buffer is freed on every return, failures included.
  std::unique_ptr<void, FreeBuffer> pixels(raw);
  if (!ok || !pixels || width <= 0 || height <= 0) return ERR_REFERENCE_IMAGE;

  const bool wide = bits == 16;
  const double fullScale = wide ? 65535.0 : 255.0;
  const size_t w = static_cast<size_t>(width);
  line.assign(w, 0.0);
  const auto* bytes = static_cast<const uint8_t*>(pixels.get());
  for (size_t y = 0; y < static_cast<size_t>(height); ++y)
    for (size_t x = 0; x < w; ++x) {
      double v;
      if (wide) {
        uint16_t s;
        // Rows are packed, w samples each; 16-bit samples are copied in host byte order.
        std::memcpy(&s, bytes + 2 * (y * w + x), 2);
        v = s;
      } else {
        v = bytes[y * w + x];
      }
      line[x] += normalise ? v / fullScale : v;
    }
  for (double& mean : line) mean /= height;
  if (normalise) return 0;

  // Example, 8-bit: means 200 and 100 give bound 2.55 and gains 1.275 and 2.55; a zero mean
  // switches to the dark-column bound and ends the scan, and that column gets the bound.
  double bound = kGainBound;
  for (double mean : line) {
    if (mean == 0.0) {
      bound = kDarkColumnGainBound;
      break;
    }
    bound = std::max(bound, fullScale / mean);
  }
  for (double& v : line) v = std::min(v == 0.0 ? bound : fullScale / v, bound);
  return 0;
}

int loadFromReferenceImages(RSLineShading12& section, unsigned int port) {
  if (!isValidPort(port)) return ERR_INVALID_PORT;
  const std::string subName = section.subFileNameOf(port);
  const std::string multName = section.multFileNameOf(port);
  TemporaryShadingMaster m(section, port);
  if (!m) return ERR_NO_MEMORY;

  int32_t width = 512;
  if (section.getRegistry()->getParameter(FG_WIDTH, &width, port) != 0) width = 512;
  std::vector<double> line;
  auto store = [&](bool offsets, double neutral) {
    const size_t count = line.size();
    // Columns past the image take the neutral value, 0 for offsets and 1 for gains.
    const size_t n = std::max(static_cast<size_t>(std::max(width, 0)), count);
    // Pixels past the manager's capacity are refused by it; the image simply ends there.
    const size_t limit = std::min(n, static_cast<size_t>(m->getCapacity()));
    for (size_t x = 0; x < limit; ++x) {
      const float v = static_cast<float>(x < count ? line[x] : neutral);
      if (offsets) m->setSubValue(static_cast<int>(x), 0, v);
      else m->setMultValue(static_cast<int>(x), 0, v);
    }
  };

  // A failing gain image returns before writeActLine, so the offsets already stored are not
  // downloaded.
  int result = readReferenceImage(subName.c_str(), true, line);
  if (result != 0) return result;
  store(true, 0.0);
  result = readReferenceImage(multName.c_str(), false, line);
  if (result != 0) return result;
  store(false, 1.0);
  // Coefficients the download refuses (gains too large) are reported, not passed off as loaded.
  return m->writeActLine(0);
}
