// Boards, handles, configuration, the register file, the write trace, fault
// injection and the simulation inputs.
#include <functional>
#include <string>
#include <vector>

#include "container.h"
#include "zefo_fixture.h"

namespace {

// Binds one board call with fixed arguments so that only the handle varies. unknownHandleResult
// defaults to the invalid-board error and is overridden where a call answers otherwise.
struct EntryPoint {
  const char* name;
  std::function<int(uint32_t)> call;
  int zeroHandleResult;
  int unknownHandleResult = ZEFO_ERR_INVALID_BOARD;
};

std::vector<EntryPoint> boardEntryPoints() {
  // Static, so pointers to these stay valid inside the lambdas after this function returns.
  static uint64_t value;
  static int64_t dummyMem;
  void* mem = &dummyMem;
  return {
      {"ZefoConfigureFpga", [](uint32_t b) { return ZefoConfigureFpga(b, 1); }, -6},
      {"ZefoConfigureSlave", [](uint32_t b) { return ZefoConfigureSlave(b, 1); }, -6},
      {"ZefoRegisterWrite", [](uint32_t b) { return ZefoRegisterWrite(b, 1, 0, 0); }, -6},
      {"ZefoRegisterRead", [](uint32_t b) { return ZefoRegisterRead(b, 1, &value); }, -6},
      {"ZefoDmaStartRead", [mem](uint32_t b) { return ZefoDmaStartRead(b, 0, 0, 0, mem, 16, 1, 0, 5); }, -6},
      {"ZefoDmaStop", [](uint32_t b) { return ZefoDmaStop(b, 0, 0, 0); }, -6},
      {"ZefoDmaWaitForBuffer", [mem](uint32_t b) { return ZefoDmaWaitForBuffer(b, 0, 1, mem, 0); }, -6},
      {"ZefoDmaTestBuffer", [mem](uint32_t b) { return ZefoDmaTestBuffer(b, 0, mem); }, -6},
      {"ZefoGetDmaTag", [mem](uint32_t b) { return ZefoGetDmaTag(b, mem, 1); }, -1},
      {"ZefoGetDmaLength", [mem](uint32_t b) { return ZefoGetDmaLength(b, mem, 1); }, -1},
      {"ZefoGetCameraStatusExtended", [](uint32_t b) { return ZefoGetCameraStatusExtended(b, 0); }, -6},
      {"ZefoCloseBoard", [](uint32_t b) { return ZefoCloseBoard(b); }, -6},
      {"ZefoMemAlloc", [](uint32_t b) { void* m; return ZefoMemAlloc(b, 16, 1, &m); }, -6},
      // Memory outlives its board, so its release does not need an open board.
      {"ZefoMemFree", [mem](uint32_t b) { return ZefoMemFree(b, mem); }, -6, ZEFO_ERR_MEM_HANDLE},
      {"ZefoSimSetCamera", [](uint32_t b) { return ZefoSimSetCamera(b, 0, 0, 8, 0); }, -6},
      {"ZefoSimSetPacing", [](uint32_t b) { return ZefoSimSetPacing(b, 0); }, -6},
      {"ZefoSimSetCameraStatus", [](uint32_t b) { return ZefoSimSetCameraStatus(b, 0, 1); }, -6},
      {"ZefoSimSetDigitalInputs", [](uint32_t b) { return ZefoSimSetDigitalInputs(b, 1); }, -6},
      {"ZefoSimReadRegister", [](uint32_t b) { return ZefoSimReadRegister(b, "AAReset", &value); }, -6},
      {"ZefoSimTrace", [](uint32_t b) { return ZefoSimTrace(b, 1); }, -6},
      {"ZefoSimTraceCount", [](uint32_t b) { return ZefoSimTraceCount(b); }, -6},
      {"ZefoSimTraceEntry", [](uint32_t b) { return ZefoSimTraceEntry(b, 0, nullptr, nullptr); }, -6},
      {"ZefoSimInjectFault", [](uint32_t b) { return ZefoSimInjectFault(b, "configure", -1); }, -6},
      {"ZefoSimLastDmaStart", [](uint32_t b) { return ZefoSimLastDmaStart(b, 0, nullptr, nullptr, nullptr); }, -6},
      {"ZefoSimConfigureCount", [](uint32_t b) { return ZefoSimConfigureCount(b, nullptr); }, -6},
  };
}

// Handle 0 gets -6 from every call except the two DMA getters, which answer -1.
TEST(ZefoHandles, ZeroHandleIsRefusedByEveryEntryPoint) {
  for (const EntryPoint& e : boardEntryPoints()) EXPECT_EQ(e.call(0), e.zeroHandleResult) << e.name;
}

TEST(ZefoHandles, UnknownHandleIsRefusedByEveryEntryPoint) {
  // Board 2 is opened and closed so that its handle is known but stale; handle + 100, all bits set
  // and 1 are probed alongside it.
  uint32_t handle = 0;
  ASSERT_EQ(ZefoOpenBoard(2, &handle), 0);
  ASSERT_EQ(ZefoCloseBoard(handle), 0);
  for (uint32_t bad : {handle, handle + 100u, 0xFFFFFFFFu, 1u})
    for (const EntryPoint& e : boardEntryPoints())
      EXPECT_EQ(e.call(bad), e.unknownHandleResult) << e.name << " handle " << bad;
}

// Board indexes 0 to 3 each get a distinct non-zero handle. A second open of the same index
// returns the same handle and needs a second close.
TEST(ZefoHandles, OpenGivesStableReferenceCountedHandles) {
  uint32_t handles[4] = {};
  for (unsigned i = 0; i < 4; ++i) {
    ASSERT_EQ(ZefoOpenBoard(i, &handles[i]), 0);
    EXPECT_NE(handles[i], 0u);
    for (unsigned j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]);
  }
  uint32_t again = 0;
  ASSERT_EQ(ZefoOpenBoard(1, &again), 0);
  EXPECT_EQ(again, handles[1]);
  // Board 1 was opened twice, so this close leaves it open, the loop's close ends it, and the
  // third close fails.
  EXPECT_EQ(ZefoCloseBoard(handles[1]), 0);
  EXPECT_EQ(ZefoSimSetPacing(handles[1], 0), 0) << "still open once";
  for (uint32_t h : handles) EXPECT_EQ(ZefoCloseBoard(h), 0);
  EXPECT_EQ(ZefoCloseBoard(handles[1]), ZEFO_ERR_INVALID_BOARD);

  uint32_t h = 0;
  EXPECT_EQ(ZefoOpenBoard(4, &h), ZEFO_ERR_INVALID_BOARD);
  // A null output pointer is refused even with a valid board index.
  EXPECT_EQ(ZefoOpenBoard(0, nullptr), ZEFO_ERR_INVALID_ARGUMENT);
  // Reopened: same handle, fresh board.
  ASSERT_EQ(ZefoOpenBoard(3, &h), 0);
  EXPECT_EQ(h, handles[3]);
  // A configuration count of 0 after reopening shows that no state survives a close.
  EXPECT_EQ(ZefoSimConfigureCount(h, nullptr), 0);
  EXPECT_EQ(ZefoCloseBoard(h), 0);
}

TEST(ZefoHandles, UnconfiguredBoardRefusesRegistersExceptHandleZeroWrite) {
  uint32_t b = 0;
  ASSERT_EQ(ZefoOpenBoard(1, &b), 0);
  uint64_t v = 0;
  // Register handle 0 may be written before configuration; register 1 and the named read report
  // not-configured.
  EXPECT_EQ(ZefoRegisterWrite(b, 0, 1, 0), 0);
  EXPECT_EQ(ZefoRegisterWrite(b, 1, 1, 0), ZEFO_ERR_NOT_CONFIGURED);
  EXPECT_EQ(ZefoRegisterRead(b, 1, &v), ZEFO_ERR_NOT_CONFIGURED);
  EXPECT_EQ(ZefoSimReadRegister(b, "AAReset", &v), ZEFO_ERR_NOT_CONFIGURED);
  // Design handle 0 and an unloaded handle are both refused.
  EXPECT_EQ(ZefoConfigureFpga(b, 0), ZEFO_ERR_INVALID_DESIGN);
  EXPECT_EQ(ZefoConfigureFpga(b, 0xDEAD), ZEFO_ERR_INVALID_DESIGN);
  EXPECT_EQ(ZefoSimConfigureCount(b, nullptr), 0);
  EXPECT_EQ(ZefoCloseBoard(b), 0);
}

using ZefoRegisters = ZefoBoard;

TEST_F(ZefoRegisters, ConfigurationLoadsPowerUpValues) {
  struct {
    const char* name;
    uint64_t powerUp;
  } const cases[] = {
      {"AATrg_CCConfig", 0xCCCC}, {"ABTrg_CCConfig", 0xCCCC}, {"AAPixelOrder", 0xE4},
      {"AATrgArea_HdLow", 0x3F},  {"ABTrgLine_LineTrgDownscale", 1}, {"AAAreaWidth", 0},
      {"AABufferStatus", 0},      {"AATrg_DigitalIn", 0},
  };
  // Every listed register holds its power-up value straight after the fixture's configuration.
  for (const auto& c : cases) EXPECT_EQ(value(c.name), c.powerUp) << c.name;
  int slave = -1;
  // The count is one and the second output is 0; the slave configuration in the next test makes
  // the count two with output 1.
  EXPECT_EQ(ZefoSimConfigureCount(board_, &slave), 1);
  EXPECT_EQ(slave, 0);
}

TEST_F(ZefoRegisters, ReconfigurationRestoresPowerUpValues) {
  ASSERT_EQ(write("AATrg_CCConfig", 0x1234), 0);
  ASSERT_EQ(write("AAAreaWidth", 7), 0);
  // Reconfiguring resets every register to its power-up value, dropping both host writes.
  ASSERT_EQ(ZefoConfigureSlave(board_, design_), 0);
  EXPECT_EQ(value("AATrg_CCConfig"), 0xCCCCu);
  EXPECT_EQ(value("AAAreaWidth"), 0u);
  int slave = -1;
  EXPECT_EQ(ZefoSimConfigureCount(board_, &slave), 2);
  EXPECT_EQ(slave, 1);
}

// Worked example: 0x100040001 keeps its low 18 bits, and since bit 18 is the 0x40000 digit, only
// 0x1 remains.
TEST_F(ZefoRegisters, WritesAreMaskedToTheRegisterWidth) {
  struct {
    const char* name;
    uint64_t written;
    uint64_t stored;
  } const cases[] = {
      {"AAAreaWidth", 0xFFFF, 0xFFF},               // 12 bits
      {"AATrg_CCConfig", 0x12345678, 0x5678},       // 16 bits
      {"AAReset", 2, 0},                            // 1 bit
      {"AATrgLine_ExSyncHigh", 0x100040001, 0x1},   // 18 bits, high word dropped
      {"AATrgLine_ExSyncLow", 0x1FFFF, 0x1FFFF},    // exactly full
  };
  for (const auto& c : cases) {
    ASSERT_EQ(write(c.name, c.written), 0) << c.name;
    uint64_t v = 0;
    ASSERT_EQ(ZefoRegisterRead(board_, reg(c.name), &v), 0) << c.name;
    EXPECT_EQ(v, c.stored) << c.name;
  }
}

TEST_F(ZefoRegisters, HandleZeroWriteSucceedsUnseenAndHandleZeroReadFails) {
  ASSERT_EQ(ZefoSimTrace(board_, 1), 0);
  // With the trace on, the handle-0 write succeeds but adds no entry.
  EXPECT_EQ(ZefoRegisterWrite(board_, 0, 5, 0), 0);
  EXPECT_EQ(ZefoSimTraceCount(board_), 0);
  uint64_t v = 77;
  // A failed read leaves the output untouched.
  EXPECT_EQ(ZefoRegisterRead(board_, 0, &v), ZEFO_ERR_INVALID_REGISTER);
  EXPECT_EQ(v, 77u);
  // Index 144 is refused for both read and write, a null output is refused, and a name absent from
  // the design counts as an invalid register.
  EXPECT_EQ(ZefoRegisterWrite(board_, 144, 1, 0), ZEFO_ERR_INVALID_REGISTER);
  EXPECT_EQ(ZefoRegisterRead(board_, 144, &v), ZEFO_ERR_INVALID_REGISTER);
  EXPECT_EQ(ZefoRegisterRead(board_, 1, nullptr), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoSimReadRegister(board_, "AACamSelect", &v), ZEFO_ERR_INVALID_REGISTER);
  EXPECT_EQ(ZefoSimReadRegister(board_, nullptr, &v), ZEFO_ERR_INVALID_ARGUMENT);
}

TEST_F(ZefoRegisters, ReadRegistersFollowTheSimulationNotTheHost) {
  ASSERT_EQ(ZefoSimSetDigitalInputs(board_, 0x1A5), 0);
  uint64_t v = 0;
  ASSERT_EQ(ZefoRegisterRead(board_, reg("AATrg_DigitalIn"), &v), 0);
  // Only the low eight bits of 0x1A5 reach the register.
  EXPECT_EQ(v, 0xA5u);
  // A host write to a read register is accepted and has no effect.
  EXPECT_EQ(write("AATrg_DigitalIn", 0x11), 0);
  EXPECT_EQ(write("AABufferStatus", 0x11), 0);
  EXPECT_EQ(value("AATrg_DigitalIn"), 0xA5u);
  EXPECT_EQ(value("AABufferStatus"), 0u);
  ASSERT_EQ(ZefoSimSetDigitalInputs(board_, 0x3), 0);
  EXPECT_EQ(value("AATrg_DigitalIn"), 0x3u);
  for (const char* name : {"ABBufferStatus", "AATrg_ImgBusy", "ABTrg_ImgBusy",
                           "AATrgArea_SwTrgQueueFillLevel", "ABTrgArea_SwTrgQueueFillLevel"})
    EXPECT_EQ(value(name), 0u) << name;
}

// Each entry keeps the register name and the value after masking, in write order.
TEST_F(ZefoRegisters, TraceRecordsWritesInOrderWhileOn) {
  ASSERT_EQ(write("AAReset", 1), 0);  // before the trace: not recorded
  ASSERT_EQ(ZefoSimTrace(board_, 1), 0);
  ASSERT_EQ(write("AAReset", 1), 0);
  ASSERT_EQ(write("AAAreaWidth", 0x1FFF), 0);
  ASSERT_EQ(write("AAReset", 0), 0);
  ASSERT_EQ(ZefoSimTraceCount(board_), 3);

  // firstName is kept across 1000 more writes and a reconfiguration, so names handed out by the
  // trace must stay valid that long.
  const char* firstName = nullptr;
  uint64_t v = 0;
  ASSERT_EQ(ZefoSimTraceEntry(board_, 0, &firstName, &v), 0);
  EXPECT_STREQ(firstName, "AAReset");
  EXPECT_EQ(v, 1u);
  const char* name = nullptr;
  ASSERT_EQ(ZefoSimTraceEntry(board_, 1, &name, &v), 0);
  EXPECT_STREQ(name, "AAAreaWidth");
  EXPECT_EQ(v, 0xFFFu) << "the value after masking";
  ASSERT_EQ(ZefoSimTraceEntry(board_, 2, &name, &v), 0);
  EXPECT_STREQ(name, "AAReset");
  EXPECT_EQ(v, 0u);
  // Entry 3 is one past the end, and negative indexes are refused as well.
  EXPECT_EQ(ZefoSimTraceEntry(board_, 3, &name, &v), ZEFO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZefoSimTraceEntry(board_, -1, &name, &v), ZEFO_ERR_INVALID_ARGUMENT);

  // Many more writes and a reconfiguration leave earlier names in place.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(write("AATrg_CCConfig", i), 0);
  ASSERT_EQ(ZefoConfigureFpga(board_, design_), 0);
  EXPECT_STREQ(firstName, "AAReset");

  ASSERT_EQ(ZefoSimTrace(board_, 0), 0);
  ASSERT_EQ(write("AAReset", 1), 0);
  // 3 + 1000 writes: the reconfiguration adds none, and writes made with the trace off are not
  // recorded.
  EXPECT_EQ(ZefoSimTraceCount(board_), 1003) << "off keeps the entries, records nothing";
  ASSERT_EQ(ZefoSimTrace(board_, 1), 0);
  EXPECT_EQ(ZefoSimTraceCount(board_), 0) << "on clears";
}

// Each case injects its code by name, expects exactly that code and no side effect, clears the
// fault with 0, expects success, and then turns the trace on again to empty it for the next case.
TEST_F(ZefoRegisters, InjectedFaultsFailTheOperationWithoutEffect) {
  constexpr int kCode = -77;
  void* mem = nullptr;
  ASSERT_EQ(ZefoMemAlloc(board_, 64, 2, &mem), 0);
  uint64_t v = 0;
  struct Case {
    const char* what;
    std::function<int()> operation;
    std::function<void()> checkNoEffect;
  };
  // Fault names are "configure", or "write:" or "read:" followed by a register name, or an
  // operation name such as "dma-stop".
  const std::vector<Case> cases = {
      {"configure", [&] { return ZefoConfigureFpga(board_, design_); },
       [&] { EXPECT_EQ(ZefoSimConfigureCount(board_, nullptr), 1); }},
      {"write:AAAreaWidth", [&] { return write("AAAreaWidth", 9); },
       [&] {
         EXPECT_EQ(value("AAAreaWidth"), 0u);
         EXPECT_EQ(ZefoSimTraceCount(board_), 0);
       }},
      {"read:AAAreaWidth",
       [&] {
         v = 99;
         return ZefoRegisterRead(board_, reg("AAAreaWidth"), &v);
       },
       [&] { EXPECT_EQ(v, 99u); }},
      {"camera-status", [&] { return ZefoGetCameraStatusExtended(board_, 0); }, [] {}},
      {"buffer-status", [&] { return ZefoDmaTestBuffer(board_, 0, mem); }, [] {}},
      {"dma-wait", [&] { return ZefoDmaWaitForBuffer(board_, 0, 1, mem, 10); }, [] {}},
      {"dma-start", [&] { return ZefoDmaStartRead(board_, 0, 0, 0, mem, 16, 1, 0, 5); },
       [&] { EXPECT_EQ(ZefoDmaTestBuffer(board_, 0, mem), 1) << "the earlier acquisition stands"; }},
      {"dma-stop", [&] { return ZefoDmaStop(board_, 1, 0, 0); }, [] {}},
  };
  // One picture delivered, so that the buffer queries have something to answer.
  setLineTiming("AA", 1250);
  // The picture is delivered before any fault, so the buffer cases and the dma-start check have an
  // acquisition to see.
  ASSERT_EQ(ZefoDmaStartRead(board_, 0, 0, 0, mem, ZEFO_DMA_FREE_RUN, 1, 0, 5), 0);
  ASSERT_EQ(ZefoDmaWaitForBuffer(board_, 0, 1, mem, 10), 1);
  // The trace is turned on before the loop, so the first case's write check starts from an empty
  // trace.
  ASSERT_EQ(ZefoSimTrace(board_, 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ZefoSimInjectFault(board_, c.what, kCode), 0);
    EXPECT_EQ(c.operation(), kCode);
    c.checkNoEffect();
    ASSERT_EQ(ZefoSimInjectFault(board_, c.what, 0), 0);
    // Success is any non-negative result, because some of these operations return counts or a
    // status.
    EXPECT_GE(c.operation(), 0) << "cleared";
    ASSERT_EQ(ZefoSimTrace(board_, 1), 0);
  }
  ASSERT_EQ(ZefoDmaStop(board_, 0, 0, 0), 0);
  // A write fault hits that register only.
  ASSERT_EQ(ZefoSimInjectFault(board_, "write:AAReset", kCode), 0);
  EXPECT_EQ(write("ABReset", 1), 0);
  EXPECT_EQ(write("AAReset", 1), kCode);
  EXPECT_EQ(ZefoMemFree(board_, mem), 0);
}

// While stop fails, a new start is refused as busy and buffers keep arriving, at least 3 within
// the wait.
TEST_F(ZefoRegisters, DmaStopFaultLeavesTheDmaRunning) {
  void* mem = nullptr;
  ASSERT_EQ(ZefoMemAlloc(board_, 64, 2, &mem), 0);
  setLineTiming("AB", 1250);
  ASSERT_EQ(ZefoDmaStartRead(board_, 1, 0, 0, mem, ZEFO_DMA_FREE_RUN, 0, 0, 5), 0);
  ASSERT_EQ(ZefoSimInjectFault(board_, "dma-stop", -5), 0);
  EXPECT_EQ(ZefoDmaStop(board_, 1, 0, 0), -5);
  EXPECT_EQ(ZefoDmaStartRead(board_, 1, 0, 0, mem, ZEFO_DMA_FREE_RUN, 0, 0, 5), ZEFO_ERR_DMA_BUSY);
  EXPECT_GE(ZefoDmaWaitForBuffer(board_, 1, 3, mem, 10), 3);
  ASSERT_EQ(ZefoSimInjectFault(board_, "dma-stop", 0), 0);
  // Once the fault is cleared, stop succeeds and the buffer can be freed.
  EXPECT_EQ(ZefoDmaStop(board_, 1, 0, 0), 0);
  EXPECT_EQ(ZefoMemFree(board_, mem), 0);
}

TEST_F(ZefoRegisters, UnknownFaultNamesAreRefused) {
  // A prefix with no register, an empty name and a miscapitalised name are all refused.
  for (const char* what : {"bogus", "write:", "read:", "", "Configure"})
    EXPECT_EQ(ZefoSimInjectFault(board_, what, -1), ZEFO_ERR_INVALID_ARGUMENT) << what;
  EXPECT_EQ(ZefoSimInjectFault(board_, nullptr, -1), ZEFO_ERR_INVALID_ARGUMENT);
}

TEST_F(ZefoRegisters, CameraStatusDefaultsAndOverrides) {
  // Cameras 0 and 1 default to status 1 and camera 2 to 0; overriding camera 1 leaves camera 0 as
  // it was.
  EXPECT_EQ(ZefoGetCameraStatusExtended(board_, 0), 1);
  EXPECT_EQ(ZefoGetCameraStatusExtended(board_, 1), 1);
  EXPECT_EQ(ZefoGetCameraStatusExtended(board_, 2), 0);
  ASSERT_EQ(ZefoSimSetCameraStatus(board_, 1, 0x8E), 0);
  EXPECT_EQ(ZefoGetCameraStatusExtended(board_, 1), 0x8E);
  EXPECT_EQ(ZefoGetCameraStatusExtended(board_, 0), 1);
  // Camera indexes run from 0 to 2; -1 and 3 are refused by both the query and the override.
  for (int bad : {-1, 3})
    EXPECT_EQ(ZefoGetCameraStatusExtended(board_, bad), ZEFO_ERR_INVALID_ARGUMENT) << bad;
  EXPECT_EQ(ZefoSimSetCameraStatus(board_, 3, 1), ZEFO_ERR_INVALID_ARGUMENT);
}

// A design with another register in front: every index shifts, and the board
// must still find its registers by name.
TEST(ZefoForeignDesign, RegistersAreFoundByName) {
  using namespace velmora::design;
  DesignDescription d = plexaDescription();
  RegisterEntry extra;
  extra.name = "AAExtraFirst";
  extra.bitWidth = 5;
  extra.powerUp = 0x15;
  extra.direction = 1;
  // The extra register goes first, pushing every other register one place back.
  d.registers.insert(d.registers.begin(), extra);
  // Indexes are renumbered from 1 in list order after the insertion, so AAExtraFirst takes index
  // 1.
  for (size_t i = 0; i < d.registers.size(); ++i) d.registers[i].index = static_cast<uint32_t>(i + 1);
  std::vector<uint8_t> container = buildContainer(d, minimumContainerSize(d));
  ASSERT_FALSE(container.empty());
  uint32_t design = HwdLoadDesignFromBuffer(container.data(), static_cast<uint32_t>(container.size()), 1);
  ASSERT_NE(design, 0u);

  uint32_t b = 0;
  ASSERT_EQ(ZefoOpenBoard(0, &b), 0);
  ASSERT_EQ(ZefoConfigureFpga(b, design), 0);
  uint64_t v = 0;
  // Indexes come from the loaded design by name, never from the default layout's numbering.
  ASSERT_EQ(ZefoRegisterRead(b, HwdGetRegisterByName(design, "AAExtraFirst"), &v), 0);
  EXPECT_EQ(v, 0x15u);
  ASSERT_EQ(ZefoSimSetDigitalInputs(b, 0x42), 0);
  ASSERT_EQ(ZefoRegisterRead(b, HwdGetRegisterByName(design, "AATrg_DigitalIn"), &v), 0);
  EXPECT_EQ(v, 0x42u);

  // The DMA finds the window registers at their new indexes.
  ASSERT_EQ(ZefoRegisterWrite(b, HwdGetRegisterByName(design, "AAAreaWidth"), 7, 0), 0);
  ASSERT_EQ(ZefoSimSetPacing(b, 0), 0);
  setLineTiming(b, design, "AA", 1250);
  void* mem = nullptr;
  ASSERT_EQ(ZefoMemAlloc(b, 1024, 2, &mem), 0);
  ASSERT_EQ(ZefoDmaStartRead(b, 0, 0, 0, mem, ZEFO_DMA_FREE_RUN, 1, 0, 5), 0);
  EXPECT_EQ(ZefoDmaWaitForBuffer(b, 0, 1, mem, 10), 1);
  EXPECT_EQ(ZefoGetDmaLength(b, mem, 1), 32);
  EXPECT_EQ(ZefoDmaStop(b, 0, 0, 0), 0);
  EXPECT_EQ(ZefoMemFree(b, mem), 0);
  EXPECT_EQ(ZefoCloseBoard(b), 0);
  // The design is unloaded only after the board that used it has been closed.
  HwdUnloadHwdFile(design);
}

}  // namespace
