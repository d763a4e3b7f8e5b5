// Grey image files of acquired frames: PNG (libpng), TIFF (libtiff) and binary PGM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace velmora::host
