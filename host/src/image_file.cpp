/*
 * Writes and reads 8- and 16-bit grey images as PNG, TIFF or PGM files, and builds one 8-bit
 * picture from several images side by side. In memory an image is a row-major byte array whose
 * 16-bit samples are little-endian, and each writer and reader converts between that and its
 * format's byte order. writeGreyImage writes to a ".part" file and renames it to the final name
 * only after the whole file is written. readGreyImage picks its reader from the file's first
 * bytes. libpng errors return by longjmp to the setjmp in writePng or readPng, with the message
 * kept in PngErrorState.
 */
#include "velmora_host/image_file.h"

#include <png.h>
#include <tiffio.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "velmora_host/errors.h"

namespace velmora::host {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads a little-endian 16-bit sample: the bytes 0x34, 0x12 give 0x1234.
uint16_t sampleAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// libpng reports errors by longjmp; the message is kept for the exception.
struct PngErrorState {
  std::jmp_buf jump;
  // Filled by pngError or by the callers' own checks, then copied into the exception text.
  char message[256];
};

// Records the message, truncated to fit the buffer, and jumps back to the active setjmp, so it
// never returns to libpng.
void pngError(png_structp png, png_const_charp msg) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", msg ? msg : "libpng error");
  std::longjmp(state->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Only plain C objects live between setjmp and the calls that may jump back.
bool writePng(std::FILE* file, int width, int height, int bytesPerPixel, const uint8_t* data,
              PngErrorState& state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
  if (!png) {
    std::snprintf(state.message, sizeof state.message, "cannot create the PNG writer");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when pngError jumps back; the structs are then destroyed and false is
  // returned. When info is null, setjmp is never reached and only png is destroyed.
  if (!info || setjmp(state.jump)) {
    if (!info) std::snprintf(state.message, sizeof state.message, "cannot create the PNG info");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bytesPerPixel * 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast compression: frames arrive faster than the best compression can keep up with.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // Set after png_write_info, this makes libpng swap each 16-bit sample into the big-endian order
  // that PNG stores.
  if (bytesPerPixel == 2) png_set_swap(png);  // our samples are little-endian
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(data + static_cast<size_t>(y) * rowBytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes an uncompressed grey TIFF one scanline at a time. A failed tag, row or flush makes the
// whole write fail.
bool writeTiff(const std::string& path, int width, int height, int bytesPerPixel,
               const uint8_t* data, std::string& why) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) {
    why = "cannot create the TIFF file";
    return false;
  }
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bytesPerPixel * 8)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1)) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; ok && y < height; ++y) {
    const uint8_t* src = data + static_cast<size_t>(y) * rowBytes;
    if (bytesPerPixel == 2) {
      // libtiff takes samples in host order.
      for (int x = 0; x < width; ++x) {
        const uint16_t v = sampleAt(src + 2 * x);
        std::memcpy(row.data() + 2 * x, &v, 2);
      }
    } else {
      std::memcpy(row.data(), src, rowBytes);
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
  }
  // Closing flushes the directory; a failure there is a failed file too.
  ok = ok && TIFFFlush(tif) == 1;
  TIFFClose(tif);
  if (!ok) why = "TIFF write failed";
  return ok;
}

// A 640 x 480 16-bit image gets the header "P5\n640 480\n65535\n"; an 8-bit image gets the maxval
// 255.
bool writePgm(std::FILE* file, int width, int height, int bytesPerPixel, const uint8_t* data) {
  if (std::fprintf(file, "P5\n%d %d\n%d\n", width, height, bytesPerPixel == 2 ? 65535 : 255) < 0)
    return false;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  if (bytesPerPixel == 1) {
    // 8-bit rows are already contiguous, so the whole image goes out in one fwrite.
    return std::fwrite(data, 1, rowBytes * static_cast<size_t>(height), file) ==
           rowBytes * static_cast<size_t>(height);
  }
  // PGM samples above 255 are big-endian.
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      row[2 * x] = src[2 * x + 1];
      row[2 * x + 1] = src[2 * x];
    }
    if (std::fwrite(row.data(), 1, rowBytes, file) != rowBytes) return false;
  }
  return true;
}

}  // namespace

// Case-insensitive: "TIF", "Tiff" and "tiff" all give Tiff, and any other text gives no value.
std::optional<ImageFormat> parseImageFormat(const std::string& text) {
  const std::string t = lower(text);
  if (t == "png") return ImageFormat::Png;
  if (t == "tiff" || t == "tif") return ImageFormat::Tiff;
  if (t == "pgm") return ImageFormat::Pgm;
  return std::nullopt;
}

const char* extensionOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Tiff: return "tif";
    case ImageFormat::Pgm: return "pgm";
  }
  return "img";
}

void writeGreyImage(const std::string& path, ImageFormat format, int width, int height,
                    int bytesPerPixel, const uint8_t* data) {
  // PNG and TIFF carry 32-bit sizes; a frame here is at most a few GiB.
  if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24) || !data)
    throw HostError(path + ": no image to write (" + std::to_string(width) + " x " +
                    std::to_string(height) + ")");
  if (bytesPerPixel != 1 && bytesPerPixel != 2)
    throw HostError(path + ": only 8- and 16-bit grey images can be written (" +
                    std::to_string(bytesPerPixel * 8) + " bits per pixel)");

  // For "a.png" the data goes to "a.png.part". A reader of "a.png" never sees a half-written file,
  // and a failure leaves nothing under the final name.
  const std::string temporary = path + ".part";
  std::string why;
  bool ok = false;
  if (format == ImageFormat::Tiff) {
    ok = writeTiff(temporary, width, height, bytesPerPixel, data, why);
  } else {
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
      why = std::strerror(errno);
    } else {
      if (format == ImageFormat::Png) {
        PngErrorState state{};
        ok = writePng(file, width, height, bytesPerPixel, data, state);
        if (!ok) why = state.message;
      } else {
        ok = writePgm(file, width, height, bytesPerPixel, data);
        if (!ok) why = std::strerror(errno);
      }
      // fclose flushes the stdio buffer, so its failure marks the file as incomplete. The earlier
      // reason is kept when the write had already failed.
      if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
      }
    }
  }
  // On POSIX, rename replaces an existing file at path in one step.
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    // The temporary file is removed on every failure, including a failed rename.
    std::remove(temporary.c_str());
    throw HostError("cannot write " + path + ": " + why);
  }
}

namespace {

// Accepts only grey PNGs of 8 or 16 bits, at most 2^24 pixels a side and 2^31 pixels in all.
// 16-bit samples are swapped into GreyImage's little-endian order as rows are read.
bool readPng(std::FILE* file, GreyImage& img, PngErrorState& state) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
  if (!png) {
    std::snprintf(state.message, sizeof state.message, "cannot create the PNG reader");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(state.jump)) {
    if (!info) std::snprintf(state.message, sizeof state.message, "cannot create the PNG info");
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const int bits = png_get_bit_depth(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || (bits != 8 && bits != 16) ||
      width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24) ||
      static_cast<uint64_t>(width) * height > (uint64_t{1} << 31)) {
    std::snprintf(state.message, sizeof state.message,
                  "not an 8- or 16-bit grey PNG image");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (bits == 16) png_set_swap(png);
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(height);
  img.bytesPerPixel = bits / 8;
  img.data.resize(static_cast<size_t>(width) * height * img.bytesPerPixel);
  for (png_uint_32 y = 0; y < height; ++y)
    png_read_row(png, img.data.data() + static_cast<size_t>(y) * width * img.bytesPerPixel,
                 nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// TIFFGetFieldDefaulted supplies libtiff's defaults for missing depth and sample tags. Width and
// height must be present; otherwise w and h stay 0 and the image is refused.
bool readTiff(const std::string& path, GreyImage& img, std::string& why) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    why = "not a readable TIFF image";
    return false;
  }
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, spp = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  bool ok = spp == 1 && (bits == 8 || bits == 16) && w > 0 && h > 0 && w <= (1u << 24) &&
            h <= (1u << 24) && static_cast<uint64_t>(w) * h <= (uint64_t{1} << 31);
  if (!ok) why = "not an 8- or 16-bit grey TIFF image";
  const size_t rowBytes = static_cast<size_t>(w) * (bits / 8);
  // Rows are read straight into the buffer, so libtiff's scanline size must equal the width times
  // the bytes per sample.
  if (ok && static_cast<size_t>(TIFFScanlineSize(tif)) != rowBytes) {
    ok = false;
    why = "a TIFF image with an unexpected row layout";
  }
  if (ok) {
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.bytesPerPixel = bits / 8;
    img.data.resize(rowBytes * h);
  }
  for (uint32_t y = 0; ok && y < h; ++y) {
    uint8_t* row = img.data.data() + rowBytes * y;
    ok = TIFFReadScanline(tif, row, y, 0) == 1;
    if (!ok) why = "a damaged TIFF image";
    // Samples arrive in host order and are rewritten in place as little-endian, matching sampleAt.
    for (uint32_t x = 0; ok && bits == 16 && x < w; ++x) {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      row[2 * x] = static_cast<uint8_t>(v & 0xFF);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  TIFFClose(tif);
  return ok;
}

// The single get() after the header skips the one whitespace byte that ends the header before the
// raster.
bool readPgm(const std::string& path, GreyImage& img, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  long width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  if (!in || magic != "P5" || width <= 0 || height <= 0 || width > (1 << 24) ||
      height > (1 << 24) || maxval <= 0 || maxval > 65535 || width * height > (1L << 31)) {
    why = "not a binary grey PGM image";
    return false;
  }
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(height);
  // A maxval above 255 means two bytes per sample. These are stored big-endian in the file and
  // swapped to little-endian after reading.
  img.bytesPerPixel = maxval > 255 ? 2 : 1;
  img.data.resize(static_cast<size_t>(width) * height * img.bytesPerPixel);
  if (!in.read(reinterpret_cast<char*>(img.data.data()),
               static_cast<std::streamsize>(img.data.size()))) {
    why = "a truncated PGM image";
    return false;
  }
  if (img.bytesPerPixel == 2)
    for (size_t i = 0; i < img.data.size(); i += 2) std::swap(img.data[i], img.data[i + 1]);
  return true;
}

}  // namespace

GreyImage readGreyImage(const std::string& path) {
  GreyImage img;
  std::string why;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw HostError("cannot read " + path + ": " + std::strerror(errno));
  unsigned char magic[8] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, file);
  bool ok = false;
  // The PNG signature is 8 bytes, "II" or "MM" are the TIFF byte-order marks, and "P5" marks a
  // binary PGM. The file is rewound for libpng, which reads the signature again itself, and is
  // closed before the TIFF and PGM readers reopen it by path.
  if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) {
    std::rewind(file);
    PngErrorState state{};
    ok = readPng(file, img, state);
    if (!ok) why = state.message;
    std::fclose(file);
  } else {
    std::fclose(file);
    if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')))
      ok = readTiff(path, img, why);
    else if (got >= 2 && magic[0] == 'P' && magic[1] == '5')
      ok = readPgm(path, img, why);
    else
      why = "not a PNG, TIFF or PGM image";
  }
  if (!ok) throw HostError("cannot read " + path + ": " + why);
  return img;
}

// Lays the images out left to right with gap columns between them, on a mid-grey (128) 8-bit
// canvas as tall as the tallest image. Shorter images leave grey below them. Images of 100 x 50
// and 80 x 60 with gap 4 give a canvas of 184 x 60.
GreyImage sideBySide(const std::vector<GreyImage>& images, int gap) {
  GreyImage out;
  if (images.empty()) return out;
  gap = std::max(gap, 0);
  for (const auto& img : images) {
    out.width += img.width;
    out.height = std::max(out.height, img.height);
  }
  out.width += gap * static_cast<int>(images.size() - 1);
  out.data.assign(static_cast<size_t>(out.width) * out.height, 128);
  size_t left = 0;
  for (const auto& img : images) {
    const size_t n = static_cast<size_t>(img.width) * img.height;
    // Each 16-bit image is scaled by its own largest sample, which starts at 1 so the division
    // never hits zero. A sample of 1000 with a largest sample of 4000 becomes 1000 * 255 / 4000 =
    // 63.
    uint32_t largest = 1;
    if (img.bytesPerPixel == 2)
      for (size_t i = 0; i < n; ++i)
        largest = std::max<uint32_t>(largest, sampleAt(img.data.data() + 2 * i));
    for (size_t y = 0; y < static_cast<size_t>(img.height); ++y)
      for (size_t x = 0; x < static_cast<size_t>(img.width); ++x) {
        const size_t i = y * img.width + x;
        const uint32_t v = img.bytesPerPixel == 2
                               ? sampleAt(img.data.data() + 2 * i) * 255u / largest
                               : img.data[i];
        out.data[y * out.width + left + x] = static_cast<uint8_t>(v);
      }
    // Moves the next image's left edge past this image and the gap.
    left += static_cast<size_t>(img.width + gap);
  }
  return out;
}

}  // namespace velmora::host
