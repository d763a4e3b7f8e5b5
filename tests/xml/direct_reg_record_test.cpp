// Direct register records whose register the design cannot give: refused writes, all-ones reads.
#include <gtest/gtest.h>

#include <stdexcept>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "parameters/direct_reg.h"
#include "parameters/parameter_registry.h"
#include "velmora_errors.h"
#include "velmora_params.h"

namespace {

// Each test gets a Tessaro board master and one direct-register section, registered at index 0;
// records exist only once a test calls add.
struct DirectRegGraph : ::testing::Test {
  DirectRegGraph() : master(new Fg_TessaroBoard(0, 0)) {
    section = new PSDirectReg(&master);
    registry().addSection(section, 0);
  }
  ParameterRegistry& registry() { return *master.getRegistry(); }
  // Builds a record with id FG_DIRECT_REGISTER_BASE + index and the given handle and direction; a
  // test then reaches it through that id.
  VekParameter* add(int index, uint32_t handle, int direction) {
    auto* r = new VekParameterDirectReg(section, "Reg", "DRA_Reg", FG_DIRECT_REGISTER_BASE + index,
                                        handle, direction, 8);
    r->access[0] = r->access[1] = 7;
    return r;
  }
  Fg_StdMaster master;
  PSDirectReg* section;
};

TEST_F(DirectRegGraph, ADesignWithoutRegistersGivesNoRecords) {
  EXPECT_EQ(registry().getDirectRegCount(), 0);
  EXPECT_EQ(registry().find(FG_DIRECT_REGISTER_BASE + 1), nullptr);
  EXPECT_EQ(section->documentationPath(FG_DIRECT_REGISTER_BASE + 1), nullptr);
  EXPECT_THROW(section->describeCategories(0), std::runtime_error);
}

// Handle 0 with direction 1 is refused as not available; handle 7 with direction 0 is refused as
// read-only.
TEST_F(DirectRegGraph, WritesNeedAHandleAndAWriteRegister) {
  add(1, 0, 1);
  add(2, 7, 0);
  int32_t v = 5;
  EXPECT_EQ(registry().setParameter(FG_DIRECT_REGISTER_BASE + 1, &v, 0, true, 1),
            ERR_TYPE_NOT_AVAILABLE);
  EXPECT_EQ(registry().setParameter(FG_DIRECT_REGISTER_BASE + 2, &v, 0, true, 1), ERR_READ_ONLY);
}

// The record has handle 0, so the read cannot reach a register, yet it still returns 0 and fills
// all ones.
TEST_F(DirectRegGraph, AFailedReadGivesAllOnesAndSuccess) {
  add(1, 0, 1);
  uint32_t value = 0;
  EXPECT_EQ(registry().getParameter(FG_DIRECT_REGISTER_BASE + 1, &value, 1), 0);
  EXPECT_EQ(value, 0xFFFFFFFFu);
}

// Index 9 is never added, and FG_TIMEOUT is outside the direct-register ids, so the section
// refuses both.
TEST_F(DirectRegGraph, IdsThatAreNoDirectRegistersAreRefused) {
  uint32_t value = 0;
  EXPECT_EQ(section->getParameter(FG_DIRECT_REGISTER_BASE + 9, &value, 0), ERR_INVALID_PARAMETER);
  EXPECT_EQ(section->setParameter(FG_DIRECT_REGISTER_BASE + 9, &value, 0), ERR_INVALID_PARAMETER);
  EXPECT_EQ(section->getParameter(FG_TIMEOUT, &value, 0), ERR_INVALID_PARAMETER);
}

}  // namespace
