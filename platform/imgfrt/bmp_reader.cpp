// BMP reader: 8-bit palette images, uncompressed, bottom-up or top-down. The whole file is
// read into memory first, so every offset the headers give is checked against what was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imgfrt.h"
#include "velmora_os/os.h"

namespace {

// A file above this size is no reference image this library delivers.
constexpr size_t kMaxFileBytes = size_t{512} << 20;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct BmpInfo {
  int64_t width = 0, height = 0;  // height negative: rows stored top-down
  int bits = 0;
  uint32_t compression = 0;
  uint32_t paletteOffset = 0, paletteEntries = 0, paletteEntrySize = 4;
  uint32_t pixelOffset = 0;
  uint16_t planes = 0;
};

bool parseHeaders(const std::vector<uint8_t>& file, BmpInfo& info) {
  if (file.size() < 26 || file[0] != 'B' || file[1] != 'M') return false;
  const uint8_t* d = file.data();
  info.pixelOffset = u32(d + 10);
  const uint32_t headerSize = u32(d + 14);
  if (headerSize == 12) {  // the old core header: 16-bit sizes, 3-byte palette entries
    info.width = u16(d + 18);
    info.height = u16(d + 20);
    info.planes = u16(d + 22);
    info.bits = u16(d + 24);
    info.paletteEntrySize = 3;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
             headerSize == 108 || headerSize == 124) {
    if (file.size() < 14u + 40u) return false;
    info.width = static_cast<int32_t>(u32(d + 18));
    info.height = static_cast<int32_t>(u32(d + 22));
    info.planes = u16(d + 26);
    info.bits = u16(d + 28);
    info.compression = u32(d + 30);
    info.paletteEntries = u32(d + 46);
  } else {
    return false;
  }
  info.paletteOffset = 14u + headerSize;
  return true;
}

}  // namespace

// Nothing thrown may cross into the C caller: a failed allocation is a failed read (0).
extern "C" IMGFRT_API int ImgfrtReadBmp(const char* fileName, void** pixels, int32_t* width,
                                        int32_t* height, int32_t* bitsPerPixel) try {
  if (!fileName || !pixels || !width || !height || !bitsPerPixel) return 0;
  *pixels = nullptr;
  std::vector<uint8_t> file;
  BmpInfo info;
  if (!velmora::os::readRegularFile(fileName, kMaxFileBytes, file) || !parseHeaders(file, info))
    return 0;
  const int64_t w = info.width, h = info.height < 0 ? -info.height : info.height;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return 0;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  *bitsPerPixel = info.bits;
  if (info.bits != 8 || info.planes != 1 || info.compression != 0) return 0;
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > IMGFRT_MAX_SAMPLES) return 0;

  const uint64_t entries = info.paletteEntries == 0 ? 256 : info.paletteEntries;
  if (entries > 256) return 0;
  if (info.paletteOffset + entries * info.paletteEntrySize > file.size()) return 0;
  uint8_t grey[256];
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* e = file.data() + info.paletteOffset + i * info.paletteEntrySize;  // B, G, R
    grey[i] = static_cast<uint8_t>((e[2] * 299u + e[1] * 587u + e[0] * 114u + 500u) / 1000u);
  }

  // Pixel data starting inside the headers or the palette would deliver them as pixels.
  if (info.pixelOffset < info.paletteOffset + entries * info.paletteEntrySize) return 0;
  const uint64_t stride = (static_cast<uint64_t>(w) + 3u) & ~uint64_t{3};
  if (info.pixelOffset > file.size() || stride * static_cast<uint64_t>(h) > file.size() - info.pixelOffset)
    return 0;

  auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w * h)));
  if (!out) return 0;
  const bool bottomUp = info.height > 0;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = file.data() + info.pixelOffset + stride * static_cast<uint64_t>(bottomUp ? h - 1 - y : y);
    uint8_t* dst = out + y * w;
    for (int64_t x = 0; x < w; ++x) {
      if (row[x] >= entries) {  // an index past the palette: the file is damaged
        std::free(out);
        return 0;
      }
      dst[x] = grey[row[x]];
    }
  }
  *pixels = out;
  return 1;
} catch (...) {
  return 0;
}

extern "C" IMGFRT_API void ImgfrtFreeBuffer(void* pixels) { std::free(pixels); }
