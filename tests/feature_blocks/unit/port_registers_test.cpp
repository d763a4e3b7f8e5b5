// Every per-port parameter reaches its own port's registers, over a design that has every
// register the sections look up (the shipped one lacks the camera port's and others): a value
// set on port B writes only "AB" registers, on port A only "AA" ones, and the same ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "acquisition/std_master.h"
#include "applet/entry.h"
#include "board/design_runtime.h"
#include "container.h"
#include "parameters/parameter_registry.h"
#include "velmora.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace {

namespace design = velmora::design;

// Looked up by the sections but absent from the shipped design.
const char* const kLookedUpOnly[] = {
    "AACamPortBits",    "AACamPortConfig",   "AACamPortDualTap",  "AACamPortEnable",
    "AACamPortFullFlavour", "AACamPortLineCam", "AACamPortLite",  "AACamPortRgb",
    "AACamPortUseDval", "ABCamPortBits",     "ABCamPortDualTap",  "ABCamPortEnable",
    "ABCamPortLineCam", "ABCamPortLite",     "ABCamPortRgb",      "ABCamPortUseDval",
    "AAGenActive",      "AAGenPassive",      "AAGenWidth",        "AAGenLineWidth",
    "AAGenHeight",      "AAGenMask",         "AAGenRoll",         "AAGenEnable",
    "AAGenStart",       "ABTrgLine_MasterSyncA", "AARamTransitions", "AARamTransitionLen",
    "AARamLastTransition", "ABRamTransitions", "ABRamTransitionLen", "ABRamLastTransition",
    "AACamSelect",      "AASdramEnable",     "ABSdramEnable",
};

design::DesignDescription fullDesign() {
  design::DesignDescription d = design::plexaDescription();
  uint32_t address = 0;
  for (const auto& r : d.registers) address = std::max(address, r.address);
  for (const char* name : kLookedUpOnly) {
    design::RegisterEntry r;
    r.name = name;
    r.index = static_cast<uint32_t>(d.registers.size() + 1);
    r.address = address += 4;
    r.bitWidth = 16;
    r.direction = 1;
    d.registers.push_back(r);
  }
  return d;
}

uint32_t loadFullDesign() {
  const design::DesignDescription d = fullDesign();
  const std::vector<uint8_t> bytes = design::buildContainer(d, design::minimumContainerSize(d));
  return designrt::HwdLoadDesignFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
}

class FullDesign : public ::testing::Test {
 protected:
  void SetUp() override {
    // This executable lies in no installation: the bindings find the build tree this way.
    setenv("ZEFODIR5", VELMORA_BUILD_DIR, 1);
    const uint32_t design = loadFullDesign();
    ASSERT_NE(design, 0u);
    ASSERT_EQ(ZefoOpenBoard(0, &board), 0);
    ZefoSimSetPacing(board, 0);
    int err = 0;
    master = Fg_InitialiseCamera(board, design, &err, false);
    ASSERT_NE(master, nullptr) << err;
  }
  void TearDown() override {
    delete master;
    if (board != 0) ZefoCloseBoard(board);
  }

  std::set<std::string> written() {
    std::set<std::string> names;
    for (int i = 0, n = ZefoSimTraceCount(board); i < n; ++i) {
      const char* name = nullptr;
      uint64_t value = 0;
      ZefoSimTraceEntry(board, i, &name, &value);
      names.insert(name);
    }
    return names;
  }

  uint32_t board = 0;
  Fg_StdMaster* master = nullptr;
};

TEST_F(FullDesign, TheDesignHasEveryRegisterTheSectionsLookUp) {
  for (const char* name : kLookedUpOnly) {
    uint64_t v = 0;
    EXPECT_EQ(ZefoSimReadRegister(board, name, &v), 0) << name;
  }
}

TEST_F(FullDesign, ASetWritesOnlyTheRegistersOfItsPortAndTheSameOnesOnBoth) {
  // One block for both ports, addressed through port A's names: the generator; the camera
  // select of the active port; the digital outputs, which exist once.
  auto shared = [](const std::string& name) {
    return name.rfind("FG_GEN_", 0) == 0 || name == "FG_PORT" || name == "FG_DIGIO_OUTPUT";
  };
  // A register of port A's name without a port B twin is the board's, one for both ports
  // (the camera port configuration).
  std::set<std::string> designNames;
  for (const auto& r : fullDesign().registers) designNames.insert(r.name);
  auto boardWide = [&](const std::string& n) {
    return n.rfind("AA", 0) == 0 && designNames.count("AB" + n.substr(2)) == 0;
  };
  // The registers of a port among those written, without the port's prefix.
  auto portRegisters = [&](const std::set<std::string>& names, const char* prefix) {
    std::set<std::string> own;
    for (const std::string& n : names)
      if (n.rfind(prefix, 0) == 0 && !boardWide(n)) own.insert(n.substr(2));
    return own;
  };
  int checked = 0;
  std::set<std::string> reached;
  // Sets the parameter to its maximum (its minimum when it holds the maximum) on each port and
  // back, recording the port registers each set wrote.
  auto onBothPorts = [&]<class T>(const VekParameter& record, T) {
    const int id = record.id;
    const int type = std::is_same_v<T, double> ? FG_PARAM_TYPE_DOUBLE : FG_PARAM_TYPE_INT32_T;
    std::set<std::string> byPort[2];
    int setOn = 0;
    for (unsigned port : {0u, 1u}) {
      T now{}, lo{}, hi{};
      if (master->getParameter(id, &now, port, type) != 0 ||
          master->getParameter(static_cast<int>(FG_PARAMETER_QUERY_MIN | id), &lo, port, type) != 0 ||
          master->getParameter(static_cast<int>(FG_PARAMETER_QUERY_MAX | id), &hi, port, type) != 0)
        return;
      const T other = now != hi ? hi : lo;
      if (other == now) return;
      ZefoSimTrace(board, 1);
      // Read only in this state, or a limit that follows another value.
      if (master->setParameter(id, &other, port, type) != 0) return;
      const std::set<std::string> names = written();
      ZefoSimTrace(board, 0);
      const char* foreign = port == 0 ? "AB" : "AA";
      for (const std::string& n : names) {
        if (boardWide(n)) continue;
        EXPECT_NE(n.rfind(foreign, 0), 0u) << record.fgName << " on port " << port << " wrote " << n;
      }
      byPort[port] = portRegisters(names, port == 0 ? "AA" : "AB");
      reached.insert(byPort[port].begin(), byPort[port].end());
      ++setOn;
      EXPECT_EQ(master->setParameter(id, &now, port, type), 0) << record.fgName << " back";
    }
    if (setOn == 2) {
      EXPECT_EQ(byPort[0], byPort[1]) << record.fgName;
      ++checked;
    }
  };
  for (const auto& [id, record] : master->getRegistry()->all()) {
    if (shared(record->fgName)) continue;
    if (record->type == PARAM_INT32 || record->type == PARAM_ENUM) onBothPorts(*record, int32_t{});
    if (record->type == PARAM_DOUBLE) onBothPorts(*record, double{});
  }
  EXPECT_GT(checked, 40);
  // The camera port's own registers are among those the table reaches, and those of times.
  for (const char* r : {"CamPortBits", "CamPortDualTap", "CamPortUseDval", "CamPortRgb",
                        "TrgLine_ExSyncLow", "KneeLutWrite"})
    EXPECT_EQ(reached.count(r), 1u) << r;
}

}  // namespace
