// Writers of test images: BMP by hand (any depth, either row order, optional damage) and TIFF
// through libtiff.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace testimg {

// Appends the low 16 bits of v low byte first, the order of every BMP header field; 0x1234 gives
// 0x34, then 0x12.
inline void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Serialises into BMP bytes: a 14-byte file header, a 40-byte info header, the palette, then rows
// padded to four bytes. Samples stay top row first; topDown only changes the stored row order and
// the sign of the height.
struct Bmp {
  int32_t width = 0, height = 0;
  int bits = 8;
  bool topDown = false;
  std::vector<uint8_t> samples;  // width x height, top row first (8-bit: palette indexes)
  std::vector<uint32_t> palette;  // 0x00RRGGBB; empty: a grey ramp of 256 entries

  std::vector<uint8_t> bytes() const {
    // Depths below 8 still take one byte per pixel, and a wider pixel repeats the same sample in
    // each of its bytes.
    const int bytesPerPixel = bits / 8 > 0 ? bits / 8 : 1;
    // Rows round up to a multiple of four bytes: width 5 at 8 bits gives 8, and width 33 gives 36.
    const uint32_t stride = (static_cast<uint32_t>(width) * bytesPerPixel + 3u) & ~3u;
    std::vector<uint32_t> pal = palette;
    if (bits == 8 && pal.empty())
      for (uint32_t i = 0; i < 256; ++i) pal.push_back(i * 0x010101u);
    // With the 256-entry ramp, pixel data starts at 54 + 1024 = 1078.
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(pal.size());
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    // For a 5x4 image with the ramp, the file is 1078 + 8 * 4 = 1110 bytes.
    put32(b, offset + stride * static_cast<uint32_t>(height));
    put32(b, 0);
    // Tests patch this pixel offset at byte 10, the compression at byte 30 and the colours-used
    // count at byte 46.
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<uint32_t>(width));
    put32(b, static_cast<uint32_t>(topDown ? -height : height));
    put16(b, 1);
    put16(b, static_cast<uint32_t>(bits));
    put32(b, 0);
    put32(b, stride * static_cast<uint32_t>(height));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, bits == 8 ? static_cast<uint32_t>(pal.size()) : 0);
    put32(b, 0);
    // Stored little-endian, 0x00RRGGBB comes out as blue, green, red, zero.
    for (uint32_t c : pal) put32(b, c);
    for (int32_t r = 0; r < height; ++r) {
      // Bottom-up with height 3 writes sample rows 2, 1, 0 in that order.
      const int32_t y = topDown ? r : height - 1 - r;
      std::vector<uint8_t> row(stride, 0);
      for (int32_t x = 0; x < width; ++x)
        for (int k = 0; k < bytesPerPixel; ++k)
          row[static_cast<size_t>(x) * bytesPerPixel + k] =
              samples.empty() ? 0 : samples[static_cast<size_t>(y) * width + x];
      b.insert(b.end(), row.begin(), row.end());
    }
    return b;
  }
};

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return b;
}

// Writes a single-image TIFF with contiguous samples through libtiff, either as strips written one
// scanline per row or as square tiles.
struct Tiff {
  uint32_t width = 0, height = 0;
  int bits = 8;
  int samplesPerPixel = 1;
  uint32_t tile = 0;  // non-zero: tiles of tile x tile samples instead of strips
  uint32_t rowsPerStrip = 1;
  uint16_t compression = COMPRESSION_NONE;
  bool minIsWhite = false;  // grey stored inverted
  std::vector<uint16_t> samples;  // width x height x samplesPerPixel, top row first

  // Returns false if the open fails or if any scanline or tile write reports an error; after a
  // successful open, the file is always closed.
  bool write(const std::string& path) const {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samplesPerPixel == 3 ? PHOTOMETRIC_RGB
                                         : minIsWhite       ? PHOTOMETRIC_MINISWHITE
                                                            : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    const size_t bytes = static_cast<size_t>(bits / 8);
    const size_t rowSamples = static_cast<size_t>(width) * samplesPerPixel;
    // Samples past the vector's end read as 0, so an empty vector writes an all-zero image.
    auto sampleAt = [&](uint32_t x, uint32_t y, int s) -> uint16_t {
      const size_t i = (static_cast<size_t>(y) * width + x) * samplesPerPixel + s;
      return i < samples.size() ? samples[i] : 0;
    };
    // 8-bit samples take one byte; other depths take two bytes in host order at the doubled index.
    auto store = [&](std::vector<uint8_t>& buf, size_t at, uint16_t v) {
      if (bytes == 1) buf[at] = static_cast<uint8_t>(v);
      else std::memcpy(&buf[at * 2], &v, 2);
    };
    bool ok = true;
    if (tile) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
      TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
      std::vector<uint8_t> buf(static_cast<size_t>(tile) * tile * samplesPerPixel * bytes);
      for (uint32_t ty = 0; ty < height; ty += tile)
        for (uint32_t tx = 0; tx < width; tx += tile) {
          // Cleared for each tile, so an edge tile's part outside the image is zero rather than
          // the previous tile's pixels.
          std::fill(buf.begin(), buf.end(), 0);
          // A 37-wide image in 16-sample tiles has tiles at x 0, 16 and 32, and the last one holds
          // only five columns.
          for (uint32_t y = 0; y < tile && ty + y < height; ++y)
            for (uint32_t x = 0; x < tile && tx + x < width; ++x)
              for (int s = 0; s < samplesPerPixel; ++s)
                store(buf, (static_cast<size_t>(y) * tile + x) * samplesPerPixel + s, sampleAt(tx + x, ty + y, s));
          ok = ok && TIFFWriteTile(t, buf.data(), tx, ty, 0, 0) >= 0;
        }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
      std::vector<uint8_t> row(rowSamples * bytes);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
          for (int s = 0; s < samplesPerPixel; ++s)
            store(row, static_cast<size_t>(x) * samplesPerPixel + s, sampleAt(x, y, s));
        ok = ok && TIFFWriteScanline(t, row.data(), y, 0) >= 0;
      }
    }
    TIFFClose(t);
    return ok;
  }
};

inline Bmp bmp8(int32_t width, int32_t height, std::vector<uint8_t> samples) {
  Bmp b;
  b.width = width;
  b.height = height;
  b.samples = std::move(samples);
  return b;
}

inline Tiff tiff(uint32_t width, uint32_t height, int bits, std::vector<uint16_t> samples = {}) {
  Tiff t;
  t.width = width;
  t.height = height;
  t.bits = bits;
  t.samples = std::move(samples);
  return t;
}

// A directory of its own per test, removed afterwards.
struct TempDir {
  // mkdtemp rewrites the X's in place, which is why the pattern is a writable array; if it fails,
  // the path falls back to /tmp.
  TempDir() {
    char pattern[] = "/tmp/velmora-img-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "/tmp";
  }
  // The /tmp fallback is never removed, and the error_code overload keeps the destructor from
  // throwing.
  ~TempDir() {
    std::error_code ec;
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

}  // namespace testimg
