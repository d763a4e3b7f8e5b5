// The BMP or TIFF reader on any bytes (IMAGE_SUFFIX picks which): either no image, or one of
// sane size whose every sample can be read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "imgfrt.h"

namespace {

std::string asFile(const uint8_t* data, size_t size) {
  static const std::string name = "/tmp/velmora_fuzz_" + std::to_string(getpid()) + IMAGE_SUFFIX;
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = asFile(data, size);
  void* pixels = nullptr;
  int32_t width = 0, height = 0, bits = 0;
#ifdef IMAGE_TIFF
  int32_t samples = 1;
  const int ok = ImgfrtReadTiff(name.c_str(), &pixels, &width, &height, &bits, &samples);
#else
  const int ok = ImgfrtReadBmp(name.c_str(), &pixels, &width, &height, &bits);
#endif
  if (!ok) {
    if (pixels) std::abort();
    return 0;
  }
  if (!pixels || width <= 0 || height <= 0 || (bits != 8 && bits != 16) ||
      uint64_t(width) * uint64_t(height) > IMGFRT_MAX_SAMPLES)
    std::abort();
  // Touch every byte: a buffer shorter than promised is an overflow under the sanitizer.
  const size_t bytes = size_t(width) * size_t(height) * size_t(bits / 8);
  unsigned sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum += static_cast<const uint8_t*>(pixels)[i];
  ImgfrtFreeBuffer(pixels);
  return static_cast<int>(sum & 0);
}
