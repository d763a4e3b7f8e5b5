// The DMA ring on its own: preparing its pages before a frame changes no byte
// of it, however many buffers are asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dma_memory.h"

namespace zefo_sim {
namespace {

TEST(DmaMemory, PreparingKeepsEveryByte) {
  // Frames not a whole number of pages, so that buffers share pages.
  constexpr size_t kFrame = 3 * 4096 + 5;
  constexpr unsigned kFrames = 4;
  for (const unsigned asked : {0u, 1u, kFrames - 1, kFrames, kFrames + 100}) {
    auto mem = DmaMemory::create(7, kFrame, kFrames);
    ASSERT_TRUE(mem);
    std::vector<uint8_t> picture(kFrame);
    for (size_t i = 0; i < kFrame; ++i) picture[i] = static_cast<uint8_t>(i * 31 + 1);
    uint8_t* dst = mem->beginPicture(2, false);
    ASSERT_NE(dst, nullptr);
    std::memcpy(dst, picture.data(), kFrame);
    mem->completePicture(2, kFrame, false);

    mem->prepare(asked);

    for (int64_t n = 1; n <= kFrames; ++n) {
      const uint8_t* buffer = n == 2 ? static_cast<const uint8_t*>(mem->frame(2)) : mem->beginPicture(n, false);
      ASSERT_NE(buffer, nullptr) << asked << " " << n;
      for (size_t i = 0; i < kFrame; ++i)
        ASSERT_EQ(buffer[i], n == 2 ? picture[i] : 0) << "asked " << asked << " buffer " << n << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace zefo_sim
