// TIFF reader on libtiff: greyscale, 8 or 16 bits per sample, one sample per pixel.
#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imgfrt.h"

namespace {

// libtiff's messages would go to stderr of the host process; a failure is reported by the result.
int silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Deleter for the unique_ptr in ImgfrtReadTiff, so the TIFF handle is closed on every return path,
// including the early returns after a failed field read or a failed allocation.
struct Closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// Returns an open libtiff handle, or null when the path is not a regular file, when the options
// cannot be allocated, or when libtiff refuses the file.
TIFF* openQuietly(const char* name) {
  // Only a regular file: opening a FIFO would wait for a writer, a device would never end.
  struct stat st {};
  if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, silent, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, silent, nullptr);
  // Any single allocation libtiff makes is capped at two bytes per sample of the largest image
  // delivered, which is enough for a full 16-bit image, so a header that asks for more is refused
  // instead of allocated.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 2 * static_cast<tmsize_t>(IMGFRT_MAX_SAMPLES));
  TIFF* t = TIFFOpenExt(name, "r", opts);
  // The options are needed only by TIFFOpenExt, so they are freed at once, whether the open
  // succeeded or not.
  TIFFOpenOptionsFree(opts);
  return t;
}

// Copies the rows [y0, y0+rows) x [x0, x0+cols) of a decoded block of blockWidth samples per row.
void copyBlock(uint8_t* out, uint32_t width, size_t bytes, const uint8_t* block,
               uint32_t blockWidth, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows) {
  // Rows of out are width*bytes apart and rows of block are blockWidth*bytes apart, so a clipped
  // edge tile copies only its part inside the image: width 100, tile width 64 and x0 64 give cols
  // 36, so 36*bytes are copied from each tile row.
  for (uint32_t r = 0; r < rows; ++r)
    std::memcpy(out + ((static_cast<size_t>(y0) + r) * width + x0) * bytes,
                block + static_cast<size_t>(r) * blockWidth * bytes, cols * bytes);
}

// Decodes one strip at a time into a scratch buffer and copies its rows into out; any short or
// failed strip read makes the whole read fail.
bool readStrips(TIFF* t, uint8_t* out, uint32_t width, uint32_t height, size_t bytes) {
  uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // Zero, or more rows than the image has, means one strip holding the whole image, which also
  // keeps the scratch buffer no larger than the image.
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  // A decoded row must be exactly width*bytes, because the copy below uses that stride; a file
  // whose scanline size differs is refused.
  if (static_cast<uint64_t>(TIFFScanlineSize64(t)) != width * bytes) return false;
  const tmsize_t stripBytes = static_cast<tmsize_t>(rowsPerStrip) * width * bytes;
  std::unique_ptr<uint8_t, decltype(&_TIFFfree)> strip(static_cast<uint8_t*>(_TIFFmalloc(stripBytes)),
                                                       &_TIFFfree);
  if (!strip) return false;
  for (uint32_t y = 0; y < height; y += rowsPerStrip) {
    // The last strip may be short: height 10 with 4 rows per strip reads 4, 4 and then 2 rows.
    const uint32_t rows = height - y < rowsPerStrip ? height - y : rowsPerStrip;
    const tmsize_t want = static_cast<tmsize_t>(rows) * width * bytes;
    // TIFFComputeStrip maps the strip's first row to its strip index, with sample 0 because only
    // one sample per pixel is accepted; a result below want, including -1 on a decode error, fails
    // the read.
    const tmsize_t got = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, 0), strip.get(), want);
    if (got < want) return false;
    copyBlock(out, width, bytes, strip.get(), width, 0, y, width, rows);
  }
  return true;
}

// Reads tiles left to right and top to bottom, clipping those that overhang the right or bottom
// edge.
bool readTiles(TIFF* t, uint8_t* out, uint32_t width, uint32_t height, size_t bytes) {
  uint32_t tw = 0, th = 0;
  if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th))
    return false;
  // A zero tile size would keep the loops below from ever advancing.
  if (tw == 0 || th == 0) return false;
  // A tile is allocated before anything is decoded: one far larger than the image (tiles are
  // multiples of 16) or than any image we deliver is a damaged or hostile header.
  const uint64_t padded = ((uint64_t{width} + 15) & ~uint64_t{15}) * ((uint64_t{height} + 15) & ~uint64_t{15});
  const uint64_t tileSamples = uint64_t{tw} * th;
  // Example: a 100x100 image pads to 112x112, which is 12544 samples, so the floor of 65536
  // samples (one 256x256 tile) applies and a 512x512 tile is refused.
  if (tileSamples > IMGFRT_MAX_SAMPLES || tileSamples > std::max<uint64_t>(padded, uint64_t{1} << 16))
    return false;
  const tmsize_t tileBytes = TIFFTileSize(t);
  // The tile size libtiff reports must equal tw*th*bytes exactly, so that copyBlock's stride of tw
  // samples matches the decoded layout.
  if (tileBytes <= 0 || static_cast<uint64_t>(tileBytes) != static_cast<uint64_t>(tw) * th * bytes)
    return false;
  std::unique_ptr<uint8_t, decltype(&_TIFFfree)> tile(static_cast<uint8_t*>(_TIFFmalloc(tileBytes)),
                                                      &_TIFFfree);
  if (!tile) return false;
  for (uint32_t y = 0; y < height; y += th)
    for (uint32_t x = 0; x < width; x += tw) {
      // Any pixel inside a tile selects it, so the tile's top-left corner is passed.
      if (TIFFReadTile(t, tile.get(), x, y, 0, 0) < tileBytes) return false;
      copyBlock(out, width, bytes, tile.get(), tw, x, y, width - x < tw ? width - x : tw,
                height - y < th ? height - y : th);
    }
  return true;
}

}  // namespace

// Returns 1 with a malloc'ed, row-major buffer of bits/8 bytes per sample in *pixels, which
// ImgfrtFreeBuffer releases with free; otherwise returns 0 and leaves *pixels null. The sizes and
// the sample format are written before the format checks, so a caller can tell why a file was
// refused.
extern "C" IMGFRT_API int ImgfrtReadTiff(const char* fileName, void** pixels, int32_t* width,
                                         int32_t* height, int32_t* bitsPerSample,
                                         int32_t* samplesPerPixel) {
  if (!fileName || !pixels || !width || !height || !bitsPerSample || !samplesPerPixel) return 0;
  *pixels = nullptr;
  std::unique_ptr<TIFF, Closer> t(openQuietly(fileName));
  if (!t) return 0;
  uint32_t w = 0, h = 0;
  // These values stand when a tag is absent; photometric is not read with a default, so a file
  // without that tag is taken as min-is-black.
  uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h))
    return 0;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  // Width and height must fit the int32 output parameters.
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return 0;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  *bitsPerSample = bits;
  *samplesPerPixel = spp;
  if ((bits != 8 && bits != 16) || spp != 1 || format != SAMPLEFORMAT_UINT) return 0;
  if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE) return 0;
  if (static_cast<uint64_t>(w) * h > IMGFRT_MAX_SAMPLES) return 0;

  // bytes is 1 or 2, since only 8 and 16 bits get past the checks above.
  const size_t bytes = bits / 8;
  const size_t count = static_cast<size_t>(w) * h;
  auto* out = static_cast<uint8_t*>(std::malloc(count * bytes));
  if (!out) return 0;
  const bool ok = TIFFIsTiled(t.get()) ? readTiles(t.get(), out, w, h, bytes)
                                       : readStrips(t.get(), out, w, h, bytes);
  if (!ok) {
    std::free(out);
    return 0;
  }
  // Inversion gives 255 minus the value for 8-bit samples and 65535 minus the value for 16-bit
  // ones, so a 16-bit 1000 becomes 64535.
  if (photometric == PHOTOMETRIC_MINISWHITE) {  // stored inverted: deliver brightness
    if (bytes == 1)
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(255 - out[i]);
    else
      for (size_t i = 0; i < count; ++i) {
        uint16_t v;
        // The 16-bit samples are inverted in host byte order, as libtiff delivered them; memcpy
        // reads and writes each one without casting the byte buffer.
        std::memcpy(&v, out + 2 * i, 2);
        v = static_cast<uint16_t>(65535 - v);
        std::memcpy(out + 2 * i, &v, 2);
      }
  }
  *pixels = out;
  return 1;
}
