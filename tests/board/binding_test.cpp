// The bindings and the board object over stand-in libraries that record what they get.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "board/tessaro_board.h"
#include "parameters/fg_log.h"
#include "test_env.h"

namespace {

struct FakeCall {
  const char* name;
  int64_t args[9];
  void* pointer;
};

// The stand-ins are opened by the same path the bindings use, so this is the very
// copy the forwarders call.
template <typename Fn>
Fn fakeSymbol(const char* install, const char* library, const char* name) {
  // Builds <install>/bin/lib<name>.so; dlopen of a path already loaded returns the same module, so
  // the hooks act on the state the forwarders use.
  const std::string path = std::string(install) + "/bin/lib" + library + ".so";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A null return means the library is missing; FakeBoard's SetUp asserts on it.
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(dlsym(module, name));
}

// Unbinds before and after each test so no library bound by another test is reused.
class UnboundBindings : public ::testing::Test {
 protected:
  void SetUp() override { resetBoardAccess(nullptr); }
  void TearDown() override { resetBoardAccess(nullptr); }
};

// A board handle of 0 is refused with -6 before any bind attempt; only a nonzero handle reaches
// the bind and fails with -101. The DMA tag and length forwarders answer -1 for board 0 instead.
TEST_F(UnboundBindings, HardwareForwardersRefuseBoardZeroFirstThenReportBindFailure) {
  uint64_t value = 0;
  int memory = 0;
  EXPECT_EQ(hwlib::bindHardwareLibrary(), -101);
  EXPECT_EQ(hwlib::ZefoRegisterRead(0, 1, &value), -6);
  EXPECT_EQ(hwlib::ZefoRegisterRead(1, 1, &value), -101);
  EXPECT_EQ(hwlib::ZefoRegisterWrite(0, 1, 2, 3), -6);
  EXPECT_EQ(hwlib::ZefoRegisterWrite(1, 1, 2, 3), -101);
  EXPECT_EQ(hwlib::ZefoConfigureFpga(0, 1), -6);
  EXPECT_EQ(hwlib::ZefoDmaStop(1, 0, 0, 0), -101);
  EXPECT_EQ(hwlib::ZefoGetDmaTag(0, &memory, 1), -1);
  EXPECT_EQ(hwlib::ZefoGetDmaLength(0, &memory, 1), -1);
  EXPECT_EQ(hwlib::ZefoGetDmaTag(1, &memory, 1), -101);
  EXPECT_EQ(hwlib::ZefoGetCameraStatusExtended(0, 0), -6);
}

// Unbound design calls give empty answers: handle 0, null name, count 0, direction -1. Unloading
// is a call that returns nothing and must not crash.
TEST_F(UnboundBindings, DesignForwardersAnswerNothingThere) {
  EXPECT_EQ(designrt::bindDesignRuntime(), -1);
  EXPECT_EQ(designrt::HwdLoadHwdFileWithType("Plexa.stdhwd", 2628, 1), 0u);
  EXPECT_EQ(designrt::HwdLoadDesignFromBuffer("x", 1, 1), 0u);
  designrt::HwdUnloadHwdFile(3);
  EXPECT_EQ(designrt::HwdGetRegisterByName(3, "AAKnown"), 0u);
  EXPECT_EQ(designrt::HwdGetRegisterBitRange(3, 7), 0);
  EXPECT_EQ(designrt::HwdGetNrOfRegister(3), 0);
  EXPECT_EQ(designrt::HwdGetRegisterName(3, 1), nullptr);
  EXPECT_EQ(designrt::HwdGetRegisterDirection(3, 1), -1);
}

TEST_F(UnboundBindings, EveryCallRetriesUntilTheLibraryIsFound) {
  uint64_t value = 0;
  EXPECT_EQ(hwlib::ZefoRegisterRead(1, 2, &value), -101);
  EXPECT_EQ(designrt::HwdGetNrOfRegister(3), 0);
  setenv("ZEFODIR5", FAKE_INSTALL_1, 1);
  EXPECT_EQ(hwlib::ZefoRegisterRead(1, 2, &value), 0);
  EXPECT_EQ(value, 2 * 0x100000001ULL);
  EXPECT_EQ(designrt::HwdGetNrOfRegister(3), 1);
}

class FakeBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    resetBoardAccess(FAKE_INSTALL_1);
    lastCall = fakeSymbol<const FakeCall* (*)()>(FAKE_INSTALL_1, "zefo_hw", "FakeZefoLastCall");
    setResult = fakeSymbol<void (*)(int)>(FAKE_INSTALL_1, "zefo_hw", "FakeZefoSetResult");
    unloadCount = fakeSymbol<int (*)()>(FAKE_INSTALL_1, "hwdrt", "FakeHwdUnloadCount");
    lastUnloaded = fakeSymbol<uint32_t (*)()>(FAKE_INSTALL_1, "hwdrt", "FakeHwdLastUnloaded");
    ASSERT_TRUE(lastCall && setResult && unloadCount && lastUnloaded);
    setResult(0);
  }
  void TearDown() override {
    if (setResult) setResult(0);
    resetBoardAccess(nullptr);
  }
  // Checks only as many leading arguments as given; i is incremented in the subscript, so the
  // message shows a 1-based position.
  void expectCall(const char* name, std::initializer_list<int64_t> args) {
    const FakeCall* call = lastCall();
    ASSERT_NE(call->name, nullptr);
    EXPECT_STREQ(call->name, name);
    int i = 0;
    for (int64_t arg : args) EXPECT_EQ(call->args[i++], arg) << name << " argument " << i;
  }

  const FakeCall* (*lastCall)() = nullptr;
  void (*setResult)(int) = nullptr;
  int (*unloadCount)() = nullptr;
  uint32_t (*lastUnloaded)() = nullptr;
};

// 0x1122334455667788 splits into low word 0x55667788 and high word 0x11223344, after board handle
// 9 and register 5; the library's result is returned as is.
TEST_F(FakeBoard, RegisterWritePassesLowWordThenHighWord) {
  Fg_TessaroBoard board(3, 9);
  EXPECT_EQ(board.registerWrite(5, 0x1122334455667788ULL), 0);
  expectCall("ZefoRegisterWrite", {9, 5, 0x55667788, 0x11223344});
  setResult(-24);
  EXPECT_EQ(board.registerWrite(0, 1), -24);
  expectCall("ZefoRegisterWrite", {9, 0, 1, 0});
}

// Success gives the value read (register 1 reads 0x100000001); register 0 yields -1.
TEST_F(FakeBoard, RegisterReadGivesValueOrMinusOne) {
  Fg_TessaroBoard board(3, 9);
  EXPECT_EQ(board.registerRead(1), 0x100000001LL);
  EXPECT_EQ(board.registerRead(0), -1);
  setResult(5);  // any non-negative library result is success
  EXPECT_EQ(board.registerRead(2), 0x200000002LL);
}

// The board adds fixed zeros: two after the 4, one after the 100, and the pointer is recorded
// apart. Negative results pass through unchanged.
TEST_F(FakeBoard, DmaCallsInsertTheFixedArguments) {
  Fg_TessaroBoard board(3, 9);
  int memory = 0;
  setResult(-21);
  EXPECT_EQ(board.dmaVirtualReadExtAsync(1, 4, &memory, 32, 100, 7), -21);  // passed through
  expectCall("ZefoDmaStartRead", {9, 1, 4, 0, 0, 32, 100, 0, 7});
  EXPECT_EQ(lastCall()->pointer, &memory);
  setResult(12);
  EXPECT_EQ(board.dmaVirtualWaitForBuffer(1, 11, &memory, 5), 12);
  expectCall("ZefoDmaWaitForBuffer", {9, 1, 11, 0, 5});
  // Tag and length calls put a fixed 0 between board handle 9 and the index.
  EXPECT_EQ(board.getDMATag(&memory, 3), 12);
  expectCall("ZefoGetDmaTag", {9, 0, 3});
  EXPECT_EQ(board.getDMALength(&memory, 4), 12);
  expectCall("ZefoGetDmaLength", {9, 0, 4});
}

// Results 0, 1 and 77 all give 0; any negative result gives -2042.
TEST_F(FakeBoard, DmaStopMapsEveryFailureToMinus2042) {
  Fg_TessaroBoard board(3, 9);
  for (const auto& [library, expected] :
       {std::pair{0, 0}, {1, 0}, {77, 0}, {-1, -2042}, {-30, -2042}}) {
    setResult(library);
    EXPECT_EQ(board.dmaVirtualStopTransferExt(1), expected) << "library result " << library;
    expectCall("ZefoDmaStop", {9, 1, 0, 0});
  }
}

// The log must hold exactly this one line, and the library's result of 42 is returned unchanged.
TEST_F(FakeBoard, BufferStatusLogsThePortFirst) {
  Fg_TessaroBoard board(3, 9);
  const std::string path = ::testing::TempDir() + "board_log_test.txt";
  board.getLog()->attach(std::fopen(path.c_str(), "w"));
  ASSERT_TRUE(board.getLog()->isAttached());
  int memory = 0;
  setResult(42);
  EXPECT_EQ(board.dmaTestVirtualBufferStatus(1, &memory), 42);
  expectCall("ZefoDmaTestBuffer", {9, 1});
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "tessaro::Info >> Port >> 1;\n");
  std::remove(path.c_str());
}

// The configured flag is set only when the call succeeds and is never cleared.
// configureBoard(true) goes through ZefoConfigureSlave and returns 0 even though the library
// answered 4.
TEST_F(FakeBoard, ConfigurationSetsTheFlagOnlyOnSuccess) {
  Fg_TessaroBoard board(3, 9);
  setResult(-22);
  EXPECT_EQ(board.configureFPGA(), -22);
  EXPECT_FALSE(board.isBoardConfigured());
  expectCall("ZefoConfigureFpga", {9, 3});
  setResult(4);
  EXPECT_EQ(board.configureBoard(true), 0);
  expectCall("ZefoConfigureSlave", {9, 3});
  EXPECT_TRUE(board.isBoardConfigured());
  setResult(-22);
  EXPECT_EQ(board.configureBoard(false), -22);
  EXPECT_TRUE(board.isBoardConfigured());  // never goes back to false
}

TEST_F(FakeBoard, MissingEntryPointIsNotCalled) {
  Fg_TessaroBoard board(3, 9);
  EXPECT_EQ(board.getCameraStatus(0), -101);  // the stand-in does not export it
  Fg_TessaroBoard noBoard(3, 0);
  EXPECT_EQ(noBoard.getCameraStatus(0), -6);
}

// The first write records board 9, so the final args[0] == 9 check proves that none of the board-0
// calls reached the library. Stopping a transfer on board 0 gives -2042, the same as any stop
// failure.
TEST_F(FakeBoard, BoardHandleZeroIsRefusedBeforeTheLibrary) {
  Fg_TessaroBoard board(0, 0);
  int memory = 0;
  Fg_TessaroBoard(3, 9).registerWrite(1, 1);  // a forwarded call would record board 0
  EXPECT_EQ(board.configureFPGA(), -6);
  EXPECT_FALSE(board.isBoardConfigured());
  EXPECT_EQ(board.configureSlave(), -6);
  EXPECT_EQ(board.registerWrite(1, 1), -6);
  EXPECT_EQ(board.registerRead(1), -1);
  EXPECT_EQ(board.dmaVirtualReadExtAsync(0, 1, &memory, 32, 1, 1), -6);
  EXPECT_EQ(board.dmaVirtualStopTransferExt(0), -2042);
  EXPECT_EQ(board.dmaVirtualWaitForBuffer(0, 1, &memory, 1), -6);
  EXPECT_EQ(board.dmaTestVirtualBufferStatus(0, &memory), -6);
  EXPECT_EQ(board.getDMATag(&memory, 1), -1);
  EXPECT_EQ(board.getDMALength(&memory, 1), -1);
  EXPECT_EQ(lastCall()->args[0], 9);
}

// err is written only on a failed lookup and only through a non-null pointer; after a success it
// still holds 123.
TEST_F(FakeBoard, RegisterLookupWritesMinus7040OnlyThroughAnErrorPointer) {
  Fg_TessaroBoard board(3, 9);
  int err = 123;
  EXPECT_EQ(board.getHwdRegisterByName("AAKnown", &err), 7u);
  EXPECT_EQ(err, 123);
  EXPECT_EQ(board.getHwdRegisterByName("AAMissing", &err), 0u);
  EXPECT_EQ(err, -7040);
  EXPECT_EQ(board.getHwdRegisterByName("AAMissing", nullptr), 0u);
  EXPECT_EQ(board.getRegisterBitRange(7, nullptr), 12);
  EXPECT_EQ(board.getNrOfRegister(nullptr), 1);
  EXPECT_STREQ(board.getRegisterName(1, nullptr), "AAKnown");
  EXPECT_EQ(board.getRegisterDirection(1, nullptr), 1);
}

// A board with design handle 0 unloads nothing; handle 3 is unloaded once, when the board is
// destroyed.
TEST_F(FakeBoard, DestructorUnloadsOnlyARealDesign) {
  const int before = unloadCount();
  { Fg_TessaroBoard board(0, 9); }
  EXPECT_EQ(unloadCount(), before);
  { Fg_TessaroBoard board(3, 9); }
  EXPECT_EQ(unloadCount(), before + 1);
  EXPECT_EQ(lastUnloaded(), 3u);
}

// Fixed values the board reports without asking the library.
TEST_F(FakeBoard, FixedFacts) {
  Fg_TessaroBoard board(3, 9);
  EXPECT_EQ(board.getFPGAClk(), 250.0);
  EXPECT_EQ(board.getPlxClk(), 62.5);
  EXPECT_EQ(board.getAppletId(), -1);
  EXPECT_FALSE(board.isDualApplet());
  EXPECT_FALSE(board.isBoardConfigured());
  EXPECT_FALSE(board.getLog()->isAttached());
}

TEST_F(FakeBoard, DesignRuntimeLackingTheBufferLoadGivesHandleZero) {
  static const char image[] = "design bytes";
  EXPECT_EQ(designrt::HwdLoadDesignFromBuffer(image, sizeof image, 1), 0u);
  EXPECT_EQ(designrt::HwdLoadHwdFileWithType("Plexa.stdhwd", 2628, 1), 3u);
}

TEST_F(FakeBoard, DesignRuntimeIsBoundOnceOnly) {
  EXPECT_EQ(designrt::HwdGetNrOfRegister(3), 1);
  // A later call must keep the copy it bound, even when the installation moves.
  resetBoardAccess(FAKE_INSTALL_2);
  EXPECT_EQ(designrt::HwdGetNrOfRegister(3), 2);  // reset: binds afresh
  setenv("ZEFODIR5", FAKE_INSTALL_1, 1);
  velmora::board::resetInstallDirectoryForTests();
  EXPECT_EQ(designrt::HwdGetNrOfRegister(3), 2);
  EXPECT_EQ(designrt::HwdGetRegisterBitRange(3, 7), 12);
}

}  // namespace
