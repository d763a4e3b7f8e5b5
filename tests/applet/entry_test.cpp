// Std_entry and teardown through the exports, as a host opens the applet.
#include <cstdlib>

#include "acquisition/std_master.h"
#include "applet_fixture.h"
#include "parameters/parameter_registry.h"

namespace {

class Entry : public AppletTest {
 protected:
  // The applet handle stored in the grabber is the master object.
  Fg_StdMaster* master() { return static_cast<Fg_StdMaster*>(fg->appletHandle); }
};

TEST_F(Entry, BuildsTheGraphAndStoresTheHandlesInfoReports) {
  ASSERT_NE(fg->appletHandle, nullptr);
  ParameterRegistry* registry = master()->getRegistry();
  EXPECT_EQ(registry->getSectionCount(), 10) << "control section and nine feature sections";
  EXPECT_NE(registry->getShadingSection(), nullptr);
  EXPECT_STREQ(master()->getAppletName(), "Velmora");
  EXPECT_STREQ(master()->getAppletVersionText(), "1.2");
  intptr_t out = 0;
  // Info code 4144 writes the board handle; code 4160, given the grabber, writes the design
  // handle, which must equal the master's.
  EXPECT_EQ(x().Info(4144, 0, 0, &out, nullptr), 0);
  EXPECT_EQ(static_cast<uint32_t>(out), board);
  intptr_t design = 0;
  EXPECT_EQ(x().Info(4160, 0, 0, &design, reinterpret_cast<intptr_t*>(fg)), 0);
  EXPECT_NE(design, 0);
  EXPECT_EQ(static_cast<uint32_t>(design), master()->getDesignHandle());
}

TEST_F(Entry, DesignHandleQueryRefusesTheHandleOfAFreedGrabber) {
  // A copy of the grabber taken before it is freed; the Info pointer is also saved so it can still
  // be called after applet.reset.
  const Fg_Struct stale = *fg;
  intptr_t design = 0;
  ASSERT_EQ(x().Info(4160, 0, 0, &design, reinterpret_cast<intptr_t*>(const_cast<Fg_Struct*>(&stale))), 0);
  const auto info = x().Info;
  applet.reset();
  intptr_t out = 0x5A5A;
  // Given the freed grabber's handle, the query is refused and the output keeps its earlier value.
  // open() then reopens the applet for the rest of the fixture.
  EXPECT_EQ(info(4160, 0, 0, &out, reinterpret_cast<intptr_t*>(const_cast<Fg_Struct*>(&stale))),
            ERR_INVALID_PARAMETER);
  EXPECT_EQ(out, 0x5A5A);
  open();
}

TEST_F(Entry, ConfigurationFailureIsReturnedUnchangedWithANullHandle) {
  applet.reset();
  // A board of the test's own, opened and closed here, so that the injected configure fault only
  // affects this test.
  uint32_t handle = 0;
  ASSERT_EQ(ZefoOpenBoard(1, &handle), 0);
  ASSERT_EQ(ZefoSimInjectFault(handle, "configure", -33), 0);
  int err = 0;
  EXPECT_EQ(library()->exports().Std_entry(handle, &err, 0), nullptr);
  // The board's configure code reaches the caller unchanged, both for entry mode 0 and for mode 1.
  EXPECT_EQ(err, -33);
  EXPECT_EQ(library()->exports().Std_entry(handle, &err, 1), nullptr) << "slave configuration too";
  EXPECT_EQ(err, -33);
  ASSERT_EQ(ZefoSimInjectFault(handle, "configure", 0), 0);
  void* ok = library()->exports().Std_entry(handle, &err, 1);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(err, 0);
  int lastWasSlave = 0;
  // After the fault is cleared, a mode-1 entry succeeds and the board records that the latest
  // configuration was a slave one.
  EXPECT_GE(ZefoSimConfigureCount(handle, &lastWasSlave), 1);
  EXPECT_EQ(lastWasSlave, 1);
  Fg_Struct s{ok};
  EXPECT_EQ(library()->exports().Fg_FreeGrabber(&s), 0);
  ZefoCloseBoard(handle);
}

TEST_F(Entry, BoardHandleZeroIsRefusedByTheBoard) {
  int err = 0;
  EXPECT_EQ(library()->exports().Std_entry(0, &err, 0), nullptr);
  // The board refuses handle 0 with -6, and Std_entry returns that code together with a null
  // handle.
  EXPECT_EQ(err, -6);
}

TEST_F(Entry, FreeGrabberOfANullHandleDoesNothing) {
  Fg_Struct empty{nullptr};
  // Both a null applet handle and a null grabber are accepted and return 0.
  EXPECT_EQ(x().Fg_FreeGrabber(&empty), 0);
  EXPECT_EQ(x().Fg_FreeGrabber(nullptr), 0);
}

TEST_F(Entry, ParameterEnumeration) {
  const int n = x().Fg_getNrOfParameter(fg);
  ASSERT_GT(n, 20);
  // Index n, one past the last, and index -1 both give id 0, and index n also gives a null name.
  EXPECT_EQ(x().Fg_getParameterId(fg, n), 0);
  EXPECT_EQ(x().Fg_getParameterName(fg, n), nullptr);
  EXPECT_EQ(x().Fg_getParameterId(fg, -1), 0);
  int previous = 0;
  for (int i = 0; i < n; ++i) {
    const int id = x().Fg_getParameterId(fg, i);
    EXPECT_GT(id, previous) << "ascending ids";
    previous = id;
    // Each name maps back to its own id; the lookup is case-sensitive, so "fg_width" finds
    // nothing.
    EXPECT_EQ(x().Fg_getParameterIdByName(fg, x().Fg_getParameterName(fg, i)), id);
  }
  EXPECT_EQ(x().Fg_getParameterIdByName(fg, "FG_WIDTH"), FG_WIDTH);
  EXPECT_EQ(x().Fg_getParameterIdByName(fg, "fg_width"), 0);
  EXPECT_EQ(x().Fg_getParameterIdByName(fg, "FG_NO_SUCH"), 0);
}

TEST_F(Entry, ParameterInfoGivesTheNewestTopLevelCategoryOfThePort) {
  for (int port : {0, 1}) {
    // The result is the newest record of the port (its newer link is null); following the older
    // links reaches the top-level categories, and port 2 gives 0.
    auto* root = reinterpret_cast<ParameterInfoRecord*>(x().Fg_getParameterInfo(fg, port));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->newer, nullptr);
    EXPECT_EQ(root->port, port);
    bool sawMisc = false, sawRoi = false;
    for (ParameterInfoRecord* r = root; r; r = r->older) {
      sawMisc |= std::string(r->name) == "Miscellaneous";
      sawRoi |= std::string(r->name) == "ROI";
    }
    EXPECT_TRUE(sawMisc && sawRoi);
  }
  EXPECT_EQ(x().Fg_getParameterInfo(fg, 2), 0);
}

}  // namespace
