// Grey image files of acquired frames: PNG (libpng), TIFF (libtiff) and binary PGM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::host {

enum class ImageFormat { Png, Tiff, Pgm };

// "png", "tiff" (or "tif"), "pgm"; any case.
std::optional<ImageFormat> parseImageFormat(const std::string& text);

// "png", "tif", "pgm".
const char* extensionOf(ImageFormat format);

// Writes a width x height grey image of 1 or 2 bytes per pixel (16-bit samples
// little-endian, as the DMA delivers them). The file is written under a temporary name and
// renamed into place, so a failure never leaves a partial file under `path`. Throws
// HostError on bad geometry or a failed write.
void writeGreyImage(const std::string& path, ImageFormat format, int width, int height,
                    int bytesPerPixel, const uint8_t* data);

// A grey image read back: samples row by row, 16-bit ones little-endian as written above.
struct GreyImage {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 1;
  std::vector<uint8_t> data;
};

// Reads an 8- or 16-bit grey PNG, TIFF or PGM file (by its content's signature). Throws
// HostError naming the cause.
GreyImage readGreyImage(const std::string& path);

// The images side by side, left to right, top-aligned, `gap` pixels apart on a mid-grey
// background, as one 8-bit image. 16-bit images are stretched so their largest sample is
// white (a 12-bit camera in a 16-bit container stays visible); 8-bit ones are copied.
GreyImage sideBySide(const std::vector<GreyImage>& images, int gap = 16);

}  // namespace velmora::host
