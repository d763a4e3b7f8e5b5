// A configured simulated board on the real design, pacing off.
#ifndef VELMORA_TESTS_ZEFO_FIXTURE_H
#define VELMORA_TESTS_ZEFO_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "hwdrt.h"
#include "zefo_hw.h"

class ZefoBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    design_ = HwdLoadHwdFileWithType("Plexa.stdhwd", 2628, 1);
    ASSERT_NE(design_, 0u);
    ASSERT_EQ(ZefoOpenBoard(0, &board_), 0);
    ASSERT_EQ(ZefoConfigureFpga(board_, design_), 0);
    ASSERT_EQ(ZefoSimSetPacing(board_, 0), 0);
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
