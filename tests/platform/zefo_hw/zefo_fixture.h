// A configured simulated board on the real design, pacing off.
#ifndef VELMORA_TESTS_ZEFO_FIXTURE_H
#define VELMORA_TESTS_ZEFO_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hwdrt.h"
#include "zefo_hw.h"

// Seconds a test waits for a picture; generous, the waits end long before.
constexpr int kWait = 10;

// Free-running ExSync on CC1 at the nominal exposure (19 us, so periods from
// 1189 ticks), on a board of this design: the power-up registers send the
// camera nothing.
inline void setLineTiming(uint32_t board, uint32_t design, const std::string& port,
                          uint32_t periodTicks) {
  auto write = [&](const char* suffix, uint32_t value) {
    ASSERT_EQ(ZefoRegisterWrite(board, HwdGetRegisterByName(design, (port + suffix).c_str()), value,
                                0),
              0);
  };
  write("TrgLine_ExSyncHigh", periodTicks - 1);
  write("TrgLine_ExSyncLow", 1187);
  write("Trg_CCConfig", 0xCCC0);
  write("TrgLine_ExSyncOn", 1);
}

class ZefoBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    design_ = HwdLoadHwdFileWithType("Plexa.stdhwd", 2628, 1);
    ASSERT_NE(design_, 0u);
    ASSERT_EQ(ZefoOpenBoard(0, &board_), 0);
    ASSERT_EQ(ZefoConfigureFpga(board_, design_), 0);
    ASSERT_EQ(ZefoSimSetPacing(board_, 0), 0);
  }
  void setLineTiming(const std::string& port, uint32_t periodTicks) {
    ::setLineTiming(board_, design_, port, periodTicks);
  }
  void TearDown() override {
    EXPECT_EQ(ZefoCloseBoard(board_), 0);
    HwdUnloadHwdFile(design_);
  }

  uint32_t reg(const char* name) const { return HwdGetRegisterByName(design_, name); }
  int write(const char* name, uint64_t value) const {
    return ZefoRegisterWrite(board_, reg(name), static_cast<uint32_t>(value),
                             static_cast<uint32_t>(value >> 32));
  }
  uint64_t value(const char* name) const {
    uint64_t v = 0xDEADBEEF;
    EXPECT_EQ(ZefoSimReadRegister(board_, name, &v), 0) << name;
    return v;
  }

  uint32_t design_ = 0;
  uint32_t board_ = 0;
};

#endif
