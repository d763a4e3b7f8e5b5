// The board object over the simulated board and the design runtime of this build
// tree, reached through the run-time bindings exactly as the applet reaches them.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "board/tessaro_board.h"
#include "test_env.h"
#include "zefo_hw.h"

namespace {

class SimBoard : public ::testing::Test {
 protected:
  // Order matters: resetBoardAccess runs first, so the finder and both runtime bindings resolve
  // again from the build tree before any Zefo or designrt call. Board 0 is then opened and
  // Plexa.stdhwd is loaded with type 2628 and flags 1. If any ASSERT fails, the body is skipped
  // and board stays null.
  void SetUp() override {
    // The test executable lies in no installation: point the finder at the build tree.
    resetBoardAccess(VELMORA_BUILD_DIR);
    ASSERT_EQ(ZefoOpenBoard(0, &boardHandle), 0);
    ASSERT_NE(boardHandle, 0u);
    design = designrt::HwdLoadHwdFileWithType("Plexa.stdhwd", 2628, 1);
    ASSERT_NE(design, 0u);
    board = std::make_unique<Fg_TessaroBoard>(design, boardHandle);
  }
  // The board is destroyed while its handle is still open, and the handle is closed only if the
  // open succeeded. Bindings are reset last, so the next test finds and binds the libraries
  // afresh.
  void TearDown() override {
    board.reset();
    if (boardHandle != 0) ZefoCloseBoard(boardHandle);
    resetBoardAccess(nullptr);
  }
  // Reads the simulator's own copy of a register by name, not through the board object, so a test
  // can see whether a write really reached the simulated hardware. A failed read is a non-fatal
  // failure tagged with the name and yields 0.
  uint64_t simValue(const char* name) {
    uint64_t value = 0;
    EXPECT_GE(ZefoSimReadRegister(boardHandle, name, &value), 0) << name;
    return value;
  }

  // Handle 0 means ZefoOpenBoard did not succeed, and TearDown then skips the close.
  uint32_t boardHandle = 0;
  uint32_t design = 0;
  std::unique_ptr<Fg_TessaroBoard> board;
};

// configureFPGA takes the master path: the simulator counts exactly one configuration, and its
// last-was-slave flag is 0. AAAreaWidth is 12 bits wide, so 255 fits and is expected back
// unchanged, both through the board and straight from the simulator.
TEST_F(SimBoard, ConfigureThenWriteAndReadARegister) {
  ASSERT_EQ(board->configureFPGA(), 0);
  EXPECT_TRUE(board->isBoardConfigured());
  int lastWasSlave = -1;
  EXPECT_EQ(ZefoSimConfigureCount(boardHandle, &lastWasSlave), 1);
  EXPECT_EQ(lastWasSlave, 0);

  int err = 0;
  const uint32_t width = board->getHwdRegisterByName("AAAreaWidth", &err);
  ASSERT_NE(width, 0u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(board->getRegisterBitRange(width, nullptr), 12);
  EXPECT_GE(board->registerWrite(width, 255), 0);
  EXPECT_EQ(board->registerRead(width), 255);
  EXPECT_EQ(simValue("AAAreaWidth"), 255u);
}

// configureBoard(true) takes the slave path. A second call with false configures again as master,
// so the count becomes 2 and the flag returns to 0.
TEST_F(SimBoard, SlaveConfigurationAndReconfiguration) {
  ASSERT_EQ(board->configureBoard(true), 0);
  int lastWasSlave = -1;
  EXPECT_EQ(ZefoSimConfigureCount(boardHandle, &lastWasSlave), 1);
  EXPECT_EQ(lastWasSlave, 1);
  ASSERT_EQ(board->configureBoard(false), 0);
  EXPECT_TRUE(board->isBoardConfigured());
  EXPECT_EQ(ZefoSimConfigureCount(boardHandle, &lastWasSlave), 2);
  EXPECT_EQ(lastWasSlave, 0);
}

// The injected configure error -23 comes back from configureFPGA unchanged, and the board does not
// report itself configured.
TEST_F(SimBoard, FailedConfigurationLeavesTheBoardUnconfigured) {
  ASSERT_EQ(ZefoSimInjectFault(boardHandle, "configure", -23), 0);
  EXPECT_EQ(board->configureFPGA(), -23);
  EXPECT_FALSE(board->isBoardConfigured());
}

// Register handle 0 is tolerated on write, which returns 0, but a read of it reports -1.
TEST_F(SimBoard, RegisterHandleZeroWritesNothingAndFailsToRead) {
  ASSERT_EQ(board->configureFPGA(), 0);
  EXPECT_EQ(board->registerWrite(0, 5), 0);
  EXPECT_EQ(board->registerRead(0), -1);
}

// Injecting 0 clears the read fault, so the value 7 written before the fault is read back again.
TEST_F(SimBoard, FailingReadGivesMinusOne) {
  ASSERT_EQ(board->configureFPGA(), 0);
  const uint32_t width = board->getHwdRegisterByName("AAAreaWidth", nullptr);
  ASSERT_GE(board->registerWrite(width, 7), 0);
  ASSERT_EQ(ZefoSimInjectFault(boardHandle, "read:AAAreaWidth", -24), 0);
  EXPECT_EQ(board->registerRead(width), -1);
  ASSERT_EQ(ZefoSimInjectFault(boardHandle, "read:AAAreaWidth", 0), 0);
  EXPECT_EQ(board->registerRead(width), 7);
}

// Exercises one full free-run transfer: start, wait, status, tag, length, stop, then freeing the
// buffer. The simulator's record of the start shows that the last argument of
// dmaVirtualReadExtAsync arrives as the timeout (7).
TEST_F(SimBoard, OneDmaTransferThroughTheBoard) {
  ASSERT_EQ(board->configureFPGA(), 0);
  ASSERT_EQ(ZefoSimSetPacing(boardHandle, 0), 0);
  // Port B's camera needs ExSync on CC1 (period 10 us, nominal exposure).
  for (auto [name, value] : {std::pair{"ABTrgLine_ExSyncHigh", 624}, std::pair{"ABTrgLine_ExSyncLow", 1187},
                             std::pair{"ABTrg_CCConfig", 0xCCC0}, std::pair{"ABTrgLine_ExSyncOn", 1}})
    ASSERT_GE(board->registerWrite(board->getHwdRegisterByName(name, nullptr), value), 0) << name;
  void* memory = nullptr;
  // 1 << 20 is a buffer of 1048576 bytes, which must be allocated on the same board handle before
  // the DMA is started into it.
  ASSERT_EQ(ZefoMemAlloc(boardHandle, 1 << 20, 2, &memory), 0);
  ASSERT_GE(board->dmaVirtualReadExtAsync(1, 1, memory, ZEFO_DMA_FREE_RUN, 1, 7), 0);
  int mode = 0, count = 0, timeout = 0;
  ASSERT_GE(ZefoSimLastDmaStart(boardHandle, 1, &mode, &count, &timeout), 0);
  EXPECT_EQ(mode, ZEFO_DMA_FREE_RUN);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(timeout, 7);
  // After one transfer, the wait for picture 1 returns 1, and the status, tag and length all refer
  // to that same first picture.
  EXPECT_EQ(board->dmaVirtualWaitForBuffer(1, 1, memory, 5), 1);
  EXPECT_EQ(board->dmaTestVirtualBufferStatus(1, memory), 1);
  EXPECT_EQ(board->getDMATag(memory, 1), 1);
  EXPECT_GT(board->getDMALength(memory, 1), 0);
  EXPECT_EQ(board->dmaVirtualStopTransferExt(1), 0);
  EXPECT_EQ(ZefoMemFree(boardHandle, memory), 0);
}

// The status 5 set for port 2 in the simulator is returned by the board unchanged.
TEST_F(SimBoard, CameraStatusComesFromTheBoard) {
  ASSERT_EQ(ZefoSimSetCameraStatus(boardHandle, 2, 5), 0);
  EXPECT_EQ(board->getCameraStatus(2), 5);
}

// A failing DMA stop is not passed through: the simulator's -5 becomes -2042.
TEST_F(SimBoard, DmaStopFailureBecomesMinus2042) {
  ASSERT_EQ(board->configureFPGA(), 0);
  ASSERT_EQ(ZefoSimInjectFault(boardHandle, "dma-stop", -5), 0);
  EXPECT_EQ(board->dmaVirtualStopTransferExt(0), -2042);
}

// Lookup failures return handle 0. The reason -7040 is stored only when an error pointer is given;
// nullptr is accepted. Register indices start at 1: the name at index 1 maps back to handle 1, and
// index count + 1 yields no name.
TEST_F(SimBoard, RegisterLookupByName) {
  int err = 0;
  EXPECT_NE(board->getHwdRegisterByName("ABAreaWidth", &err), 0u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(board->getHwdRegisterByName("NoSuchRegister", &err), 0u);
  EXPECT_EQ(err, -7040);
  err = 0;
  EXPECT_EQ(board->getHwdRegisterByName("NoSuchRegister", nullptr), 0u);
  const int count = board->getNrOfRegister(nullptr);
  ASSERT_GT(count, 0);
  const char* first = board->getRegisterName(1, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(board->getHwdRegisterByName(first, nullptr), 1u);
  EXPECT_EQ(board->getRegisterName(count + 1, nullptr), nullptr);
}

// With board handle 0, the calls fail without reaching a board. Most return -6, reads and DMA tag
// or length return -1, and stop returns -2042, the same value as a failed stop.
TEST_F(SimBoard, BoardHandleZeroIsRefused) {
  Fg_TessaroBoard zero(0, 0);
  int memory = 0;
  EXPECT_EQ(zero.configureFPGA(), -6);
  EXPECT_EQ(zero.configureSlave(), -6);
  EXPECT_FALSE(zero.isBoardConfigured());
  EXPECT_EQ(zero.registerWrite(1, 1), -6);
  EXPECT_EQ(zero.registerRead(1), -1);
  EXPECT_EQ(zero.dmaVirtualReadExtAsync(0, 1, &memory, ZEFO_DMA_FREE_RUN, 1, 5), -6);
  EXPECT_EQ(zero.dmaVirtualStopTransferExt(0), -2042);
  EXPECT_EQ(zero.dmaVirtualWaitForBuffer(0, 1, &memory, 1), -6);
  EXPECT_EQ(zero.dmaTestVirtualBufferStatus(0, &memory), -6);
  EXPECT_EQ(zero.getDMATag(&memory, 1), -1);
  EXPECT_EQ(zero.getDMALength(&memory, 1), -1);
  EXPECT_EQ(zero.getCameraStatus(0), -6);
}

// A board built with design 0 leaves the fixture's design loaded when destroyed. Resetting the
// fixture's board unloads its design, so the register count drops to 0, and TearDown's later reset
// has nothing left to destroy.
TEST_F(SimBoard, DestructorUnloadsItsDesignOnly) {
  { Fg_TessaroBoard noDesign(0, boardHandle); }
  EXPECT_GT(designrt::HwdGetNrOfRegister(design), 0);
  board.reset();
  EXPECT_EQ(designrt::HwdGetNrOfRegister(design), 0);
}

}  // namespace
