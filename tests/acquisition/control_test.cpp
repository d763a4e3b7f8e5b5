/*
 * Checks the control and information parameters of an opened applet: values right after entry on
 * both ports, clock queries, records that hold no value, limits and port rules, camera status,
 * text queries and the global access switch. The Control fixture adds two helpers. master reaches
 * the applet's master object, whose per-port state a test may change directly. getText passes a
 * name into a buffer and reads the answer back from that same buffer.
 */
#include <cstring>
#include <string>

#include "acquisition/std_master.h"
#include "applet_fixture.h"

namespace {

class Control : public AppletTest {
 protected:
  // The applet handle is the master; its shared per-port state is plain inline fields.
  Fg_StdMaster* master() { return static_cast<Fg_StdMaster*>(fg->appletHandle); }
  // The buffer carries the name in and the text out. strncpy stops at 1023 bytes, so the zeroed
  // last byte always ends the string. With no result pointer the call must return 0.
  std::string getText(int id, const char* in, unsigned port = 0, int* result = nullptr) {
    char buffer[1024] = {};
    std::strncpy(buffer, in, sizeof buffer - 1);
    const int r = x().Fg_getParameterWithType(fg, id, buffer, port, FG_PARAM_TYPE_CHAR_PTR);
    if (result) *result = r;
    else EXPECT_EQ(r, 0);
    return buffer;
  }
};

TEST_F(Control, ValuesAfterEntry) {
  struct Case {
    int id;
    int32_t expected;
  } cases[] = {{FG_PORT, 0},          {FG_TIMEOUT, 1000000}, {FG_TWOCAMMODEL, 1},
               {FG_LINEALIGNMENT, 32}, {FG_APPLET_ID, 172032064}, {FG_APPLET_VERSION, 1},
               {FG_APPLET_REVISION, 2}, {FG_DMASTATUS, 0},  {FG_GLOBAL_ACCESS, 0}};
  // Each entry value is the same on port 0 and on port 1.
  for (const Case& c : cases)
    for (unsigned port : {0u, 1u}) EXPECT_EQ(get(c.id, port), c.expected) << c.id << " " << port;
  EXPECT_EQ(getDouble(FG_REVNR), 3.008);
  EXPECT_EQ(getDouble(FG_FPGA_CLK), 250.0);
  EXPECT_EQ(x().Fg_getAppletId(fg), 172032064);
}

TEST_F(Control, ClockMeasurementWithoutCounterRegisterIsAFailedMeasurement) {
  // This design has no bus-clock counter: the measurement fails (0.0) rather than reporting
  // a figure computed from a failed read.
  EXPECT_EQ(getDouble(FG_PLX_CLK), 0.0);
  EXPECT_EQ(getDouble(FG_MEASURED_PCIE_CLK), 0.0);
  double def = -1;
  // The maximum query (FG_PARAMETER_QUERY_MAX or'ed with the id) still answers 1024.0, although
  // the measurement itself gives 0.0.
  EXPECT_EQ(x().Fg_getParameterWithType(fg, static_cast<int>(FG_PARAMETER_QUERY_MAX | FG_PLX_CLK),
                                        &def, 0, FG_PARAM_TYPE_DOUBLE), 0);
  EXPECT_EQ(def, 1024.0);
}

TEST_F(Control, RecordsWithoutValues) {
  // Each of these ids is a known parameter, yet a read of it is refused with -2070.
  for (int id : {FG_TRANSFER_LEN, FG_IMAGE_TAG, FG_TIMESTAMP, FG_TIMESTAMP_LONG, FG_APC_STOP_TIMEOUT}) {
    int r = 0;
    get(id, 0, &r);
    EXPECT_EQ(r, -2070) << id;
  }
  EXPECT_EQ(set(FG_APC_STOP_TIMEOUT, 1), -6000) << "never described: no limits";
  EXPECT_GT(x().Fg_getParameterIdByName(fg, "FG_APC_STOP_TIMEOUT"), 0);
}

TEST_F(Control, TimeoutLimitsAndPort) {
  // 1 and INT32_MAX both fall outside the limits. The limits are kept per port, so setting 2 on
  // port 1 leaves port 0 at its entry value.
  EXPECT_EQ(set(FG_TIMEOUT, 1), -6000);
  EXPECT_EQ(set(FG_TIMEOUT, 2147483647), -6000);
  EXPECT_EQ(set(FG_TIMEOUT, 2, 1), 0);
  EXPECT_EQ(get(FG_TIMEOUT, 1), 2);
  EXPECT_EQ(get(FG_TIMEOUT, 0), 1000000);
  // Port 2 is refused with -61 on a set and on a read alike.
  EXPECT_EQ(set(FG_TIMEOUT, 5, 2), -61);
  int r = 0;
  get(FG_TIMEOUT, 2, &r);
  EXPECT_EQ(r, -61);

  EXPECT_EQ(set(FG_PORT, 1), 0);
  // FG_PORT is one value shared by both ports: set through port 0, it reads back 1 on either port.
  EXPECT_EQ(get(FG_PORT, 0), 1);
  EXPECT_EQ(get(FG_PORT, 1), 1);
  EXPECT_EQ(set(FG_PORT, 2), -6000);
  EXPECT_EQ(set(FG_TWOCAMMODEL, 0), -8010);
}

TEST_F(Control, CameraStatusPerPortAndLinked) {
  ZefoSimSetCameraStatus(board, 0, 0x41);
  ZefoSimSetCameraStatus(board, 1, 0x8E);
  EXPECT_EQ(get(FG_CAMSTATUS, 0), 1);
  EXPECT_EQ(get(FG_CAMSTATUS, 1), 0);
  // The extended status is the port's raw status byte, and port 2 answers 0 for both queries.
  EXPECT_EQ(get(FG_CAMSTATUS_EXTENDED, 0), 0x41);
  EXPECT_EQ(get(FG_CAMSTATUS_EXTENDED, 1), 0x8E);
  for (int id : {FG_CAMSTATUS, FG_CAMSTATUS_EXTENDED}) EXPECT_EQ(get(id, 2), 0) << id;

  master()->setLinkedPorts(true);
  // With linked ports, port 0's values combine both ports' status bytes, so they change when port
  // 1's byte changes from 0x8E to 0x4F.
  EXPECT_EQ(get(FG_CAMSTATUS_EXTENDED, 0), 0x88);
  EXPECT_EQ(get(FG_CAMSTATUS, 0), 0);
  ZefoSimSetCameraStatus(board, 1, 0x4F);
  EXPECT_EQ(get(FG_CAMSTATUS, 1), 1);
  // Equal top bits: port B's count.
  EXPECT_EQ(get(FG_CAMSTATUS_EXTENDED, 0), 0x41 | 0x08 | 0x40);
  // Sets the master back to unlinked ports.
  master()->setLinkedPorts(false);
}

TEST_F(Control, TextQueries) {
  // The answer has the form "name= decimal (0xhex)".
  EXPECT_EQ(getText(FG_REG_VALUE_STRING, "AAAreaWidth"), "AAAreaWidth= 255 (0xff)");
  EXPECT_EQ(getText(FG_REG_VALUE_STRING, "AAPixelOrder"), "AAPixelOrder= 228 (0xe4)");
  // A name the design lacks is read through handle 0, which fails.
  EXPECT_EQ(getText(FG_REG_VALUE_STRING, "NoSuchRegister"),
            "NoSuchRegister= -1 (0xffffffffffffffff)");
  // A 700-byte name comes back cut to 511 bytes, followed by "= ".
  const std::string longName(700, 'A');
  EXPECT_EQ(getText(FG_REG_VALUE_STRING, longName.c_str()).substr(0, 513),
            std::string(511, 'A') + "= ");

  EXPECT_EQ(getText(FG_DOC_URL, "FG_WIDTH"), "feature_blocks/PSWindow/PSWindow.html");
  EXPECT_EQ(getText(FG_DOC_URL, "FG_TIMEOUT"), "feature_blocks/PSMisc/FB_Miscellaneous.html");
  // An unknown name is answered with the name itself, for the documentation link and for the
  // description alike.
  EXPECT_EQ(getText(FG_DOC_URL, "FG_NOPE"), "FG_NOPE");
  EXPECT_EQ(getText(FG_PARAM_DESCR, "FG_WIDTH"), "Image width of the acquisition window.");
  EXPECT_EQ(getText(FG_PARAM_DESCR, "FG_NOPE"), "FG_NOPE");
}

TEST_F(Control, GlobalAccessThroughTheExports) {
  EXPECT_EQ(set(FG_GLOBAL_ACCESS, 1), 0);
  // While global access is 1 the access query gives 1 and a width set is refused with -8010. Back
  // at 0 it gives 3 and the set works; 2 is not an entry and is refused with -6000.
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_WIDTH, 1), 1);
  EXPECT_EQ(set(FG_WIDTH, 512), -8010);
  EXPECT_EQ(set(FG_GLOBAL_ACCESS, 2), -6000) << "not an entry";
  EXPECT_EQ(set(FG_GLOBAL_ACCESS, 0), 0);
  EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, FG_WIDTH, 1), 3);
  EXPECT_EQ(set(FG_WIDTH, 512), 0);
}

}  // namespace
