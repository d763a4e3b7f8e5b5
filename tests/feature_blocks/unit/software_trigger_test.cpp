// The line trigger section over a design that has the software-trigger busy flag, which the
// shipped design lacks: port A's flag reads busy, port B's idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/std_master.h"
#include "applet/entry.h"
#include "board/design_runtime.h"
#include "container.h"
#include "feature_blocks/line_trigger.h"
#include "parameters/parameter_registry.h"
#include "velmora.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace {

namespace design = velmora::design;

// Extends the shipped description with a one-bit read register per port for the busy flag. Each is
// placed after the highest existing address and indexed after the last entry; port A powers up
// busy and port B idle.
uint32_t loadDesignWithBusyFlag() {
  design::DesignDescription d = design::plexaDescription();
  uint32_t address = 0;
  for (const auto& r : d.registers) address = std::max(address, r.address);
  for (auto [name, busy] : {std::pair{"AATrgSwBusy", 1u}, std::pair{"ABTrgSwBusy", 0u}}) {
    design::RegisterEntry r;
    r.name = name;
    r.index = static_cast<uint32_t>(d.registers.size() + 1);
    r.address = address += 4;
    r.bitWidth = 1;
    r.powerUp = busy;  // read registers keep their power-up value on the simulated board
    r.direction = 0;
    d.registers.push_back(r);
  }
  // The description is packed into a container of minimal size and loaded from memory.
  const std::vector<uint8_t> bytes = design::buildContainer(d, design::minimumContainerSize(d));
  return designrt::HwdLoadDesignFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
}

class BusyFlagDesign : public ::testing::Test {
 protected:
  void SetUp() override {
    // This executable lies in no installation: the bindings find the build tree this way.
    setenv("ZEFODIR5", VELMORA_BUILD_DIR, 1);
    const uint32_t design = loadDesignWithBusyFlag();
    ASSERT_NE(design, 0u);
    ASSERT_EQ(ZefoOpenBoard(0, &board), 0);
    int err = 0;
    master = Fg_InitialiseCamera(board, design, &err, false);
    ASSERT_NE(master, nullptr) << err;
    // Tracing starts before any test acts, so every write a test makes is recorded.
    ZefoSimTrace(board, 1);
  }
  void TearDown() override {
    delete master;  // unloads the design with the board object
    if (board != 0) ZefoCloseBoard(board);
  }

  // Sends one software trigger on a port by setting the parameter to 1.
  int pulse(unsigned port) {
    const int32_t send = 1;
    return master->setParameter(FG_SENDSOFTWARETRIGGER, &send, port, FG_PARAM_TYPE_INT32_T);
  }
  // Collects, in trace order, the values written to one register name.
  std::vector<uint64_t> writesTo(const char* name) {
    std::vector<uint64_t> out;
    for (int i = 0, n = ZefoSimTraceCount(board); i < n; ++i) {
      const char* written = nullptr;
      uint64_t value = 0;
      ZefoSimTraceEntry(board, i, &written, &value);
      if (std::string(written) == name) out.push_back(value);
    }
    return out;
  }

  uint32_t board = 0;
  Fg_StdMaster* master = nullptr;
};

TEST_F(BusyFlagDesign, BusyPortRefusesThePulseAndWritesNothing) {
  // Port A's flag reads busy, so the pulse fails with -60, also kept as the last error, before any
  // trigger register is written.
  EXPECT_EQ(pulse(0), -60);
  EXPECT_EQ(master->getLastError(), -60);
  EXPECT_TRUE(writesTo("AATrg_ImgSwSet").empty());
}

TEST_F(BusyFlagDesign, IdlePortSendsThePulse) {
  EXPECT_EQ(pulse(1), 0);
  // The idle port writes 1 and then 0 to its trigger register.
  EXPECT_EQ(writesTo("ABTrg_ImgSwSet"), (std::vector<uint64_t>{1, 0}));
}

// With both ports marked as area cameras, a new line-trigger section adds no records to the
// registry. Writing its parameters fails with -2031 and reading them with -2070, while describing
// still returns 0.
TEST_F(BusyFlagDesign, AreaCameraPortGetsNoLineTriggerParameters) {
  ParameterRegistry* registry = master->getRegistry();
  const int records = registry->count();
  master->setAreaCamera(0, 1);
  master->setAreaCamera(1, 1);
  {
    PSLineTriggerShaft section(master);
    EXPECT_EQ(registry->count(), records);
    EXPECT_EQ(section.writeAllParameters(0), -2031);
    EXPECT_EQ(section.writeAllParameters(1), -2031);
    int32_t value = 0;
    EXPECT_EQ(section.getParameter(FG_LINETRIGGERMODE, &value, 0), -2070);
    EXPECT_EQ(section.describe(0, true), 0);
  }
  // Both ports go back to line cameras, leaving the master as it was set up.
  master->setAreaCamera(0, 0);
  master->setAreaCamera(1, 0);
}

}  // namespace
