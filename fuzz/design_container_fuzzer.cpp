// The design runtime on any bytes, as they come ("raw") and with the checksum made right
// ("sealed", so that mutations get past it into the header and the register table). A loaded
// design answers its table queries consistently and configures a board.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hwdrt.h"
#include "zefo_hw.h"

namespace {

void exercise(const std::vector<uint8_t>& bytes) {
  const uint32_t design = HwdLoadDesignFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
  if (design == 0) return;
  const int count = HwdGetNrOfRegister(design);
  if (count < 0 || HwdGetDesignName(design) == nullptr) std::abort();
  for (int i = 1; i <= count; ++i) {
    const char* name = HwdGetRegisterName(design, i);
    if (!name) std::abort();
    const int width = HwdGetRegisterBitRange(design, static_cast<uint32_t>(i));
    if (width < 1 || width > 64) std::abort();
    if (HwdGetRegisterByName(design, name) == 0) std::abort();
  }
  static uint32_t board = [] {
    uint32_t b = 0;
    if (ZefoOpenBoard(2, &b) != 0) std::abort();
    return b;
  }();
  if (ZefoConfigureFpga(board, design) == 0)
    for (int i = 1; i <= count; ++i) {
      uint64_t value = 0;
      const int width = HwdGetRegisterBitRange(design, static_cast<uint32_t>(i));
      if (ZefoRegisterRead(board, static_cast<uint32_t>(i), &value) == 0 && width < 64 &&
          value >> width != 0)
        std::abort();  // a register holds more than its width
    }
  HwdUnloadHwdFile(design);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  exercise(bytes);
  if (bytes.size() >= 12) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, bytes.data() + 12, static_cast<uInt>(bytes.size() - 12)));
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
    exercise(bytes);
  }
  return 0;
}
