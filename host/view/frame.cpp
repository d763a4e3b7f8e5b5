/*
 * Turns a delivered picture into what the page shows: minimum, maximum, mean and histogram, the
 * values of one line, and a shrunken 8-bit grey image that encodeJpeg packs into a JPEG. Every
 * pixel is read through Frame::at, so 8-bit and little-endian 16-bit samples take the same path.
 * Only displayImage and encodeJpeg are meant to be chained; the other two stand alone.
 */
#include "frame.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "velmora_host/errors.h"

namespace velmora::view {

FrameStats frameStats(const Frame& frame) {
  FrameStats s;
  s.histogram.assign(kHistogramBins, 0);
  // Only whole pixels the data holds are counted, so a buffer shorter than width times height is
  // never read past its end.
  const size_t n = std::min(frame.pixels(), frame.data.size() / static_cast<size_t>(frame.bytesPerPixel));
  // An empty frame leaves min, max and mean at zero and every bin empty.
  if (n == 0) return s;
  const uint64_t bins = kHistogramBins;
  const uint64_t span = uint64_t{frame.fullScale} + 1;
  uint32_t lo = UINT32_MAX, hi = 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = frame.at(i);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
    // The bin is v·256/(fullScale+1): at fullScale 4095, 2048 falls in bin 128 and 4095 in bin
    // 255; a value above full scale is clamped into the last bin.
    ++s.histogram[std::min<uint64_t>(v * bins / span, bins - 1)];
  }
  s.min = lo;
  s.max = hi;
  s.mean = static_cast<double>(sum) / static_cast<double>(n);
  return s;
}

std::vector<uint32_t> lineProfile(const Frame& frame, int line) {
  // A frame whose data is shorter than its declared size yields no profile, since reading the line
  // could run past the buffer.
  if (line < 0 || line >= frame.height || frame.data.size() < frame.pixels() * frame.bytesPerPixel)
    return {};
  std::vector<uint32_t> values(static_cast<size_t>(frame.width));
  const size_t first = static_cast<size_t>(line) * static_cast<size_t>(frame.width);
  for (size_t x = 0; x < values.size(); ++x) values[x] = frame.at(first + x);
  return values;
}

DisplayImage displayImage(const Frame& frame, int maxSide) {
  DisplayImage out;
  if (frame.width <= 0 || frame.height <= 0 || maxSide <= 0 ||
      frame.data.size() < frame.pixels() * frame.bytesPerPixel)
    return out;
  const int side = std::max(frame.width, frame.height);
  // Ceiling of side/maxSide, so neither output side exceeds maxSide: 2048×1536 at maxSide 800
  // gives factor 3 and a 683×512 image; a frame already small enough gets factor 1.
  const int factor = (side + maxSide - 1) / maxSide;
  out.width = (frame.width + factor - 1) / factor;
  out.height = (frame.height + factor - 1) / factor;
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  const uint64_t scale = std::max<uint32_t>(frame.fullScale, 1);
  for (int oy = 0; oy < out.height; ++oy) {
    const int y0 = oy * factor, y1 = std::min(y0 + factor, frame.height);
    for (int ox = 0; ox < out.width; ++ox) {
      // Blocks at the right and bottom edges are cut at the frame border, and count below uses
      // their true size so their mean is not darkened.
      const int x0 = ox * factor, x1 = std::min(x0 + factor, frame.width);
      uint64_t sum = 0;
      // Each sample is clamped to full scale first, so the mean never passes 255.
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          sum += std::min<uint64_t>(
              frame.at(static_cast<size_t>(y) * static_cast<size_t>(frame.width) + x), scale);
      const uint64_t count = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1 - x0);
      // Rounded: full scale gives exactly 255.
      out.pixels[static_cast<size_t>(oy) * out.width + ox] =
          static_cast<uint8_t>((sum * 255 + count * scale / 2) / (count * scale));
    }
  }
  return out;
}

std::string encodeJpeg(const DisplayImage& image, int quality) {
  if (image.width <= 0 || image.height <= 0) throw host::HostError("no image to encode");
  // The compressor handle is destroyed on every exit, including the throws below.
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) throw host::HostError("the JPEG encoder cannot start");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // A pitch of 0 lets libturbojpeg take width bytes per row, matching the packed pixels vector.
  const int r = tjCompress2(handle.get(), image.pixels.data(), image.width, 0, image.height,
                            TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, quality, TJFLAG_FASTDCT);
  // Ownership is taken before the result is checked, so the buffer libturbojpeg allocated is freed
  // on failure as well; the return copies it before it is freed.
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
  if (r != 0) throw host::HostError(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle.get()));
  return std::string(reinterpret_cast<const char*>(jpeg), size);
}

}  // namespace velmora::view
