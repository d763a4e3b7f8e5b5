// What a host gets for a misuse of the exports: a type code that does not fit the parameter, a
// freed or foreign shading manager, a memory handle that is not the one started. Each is a
// clear code from the error table and nothing is read or written beyond the caller's value.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "applet_fixture.h"
#include "velmora_errors.h"
#include "velmora_knee_lut.h"

namespace {

constexpr size_t kFrameBytes = 1024 * 1024;

// A value cell followed by a guard: a write of more than the cell changes the guard.
struct Guarded {
  alignas(8) std::array<unsigned char, 16> bytes;
  Guarded() { bytes.fill(0xA5); }
  bool guardIntact(size_t cell) const {
    for (size_t i = cell; i < bytes.size(); ++i)
      if (bytes[i] != 0xA5) return false;
    return true;
  }
  template <class T>
  T as() const {
    T v;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }
};

class ExportMisuse : public AppletTest {};

TEST_F(ExportMisuse, GetWritesOnlyWhatTheTypeHoldsAndRefusesATypeThatDoesNotFit) {
  struct Case {
    const char* what;
    int id;
    int type;
    int expected;
    size_t written;  // bytes of the cell the applet may write
  } cases[] = {
      {"double read as int32", FG_KNEE_LUT_GAMMA, FG_PARAM_TYPE_INT32_T, ERR_INVALID_PARAMETER, 0},
      {"double read as text", FG_KNEE_LUT_GAMMA, FG_PARAM_TYPE_CHAR_PTR, ERR_INVALID_PARAMETER, 0},
      {"double as double", FG_KNEE_LUT_GAMMA, FG_PARAM_TYPE_DOUBLE, 0, 8},
      {"integer as double", FG_WIDTH, FG_PARAM_TYPE_DOUBLE, ERR_INVALID_PARAMETER, 0},
      {"integer as int32", FG_WIDTH, FG_PARAM_TYPE_INT32_T, 0, 4},
      {"integer as uint32", FG_WIDTH, FG_PARAM_TYPE_UINT32_T, 0, 4},
      {"integer as int64", FG_WIDTH, FG_PARAM_TYPE_INT64_T, 0, 8},
      {"integer as uint64", FG_WIDTH, FG_PARAM_TYPE_UINT64_T, 0, 8},
      {"maximum as int64", static_cast<int>(FG_PARAMETER_QUERY_MAX | FG_WIDTH),
       FG_PARAM_TYPE_INT64_T, 0, 8},
      {"maximum as double", static_cast<int>(FG_PARAMETER_QUERY_MAX | FG_WIDTH),
       FG_PARAM_TYPE_DOUBLE, ERR_INVALID_PARAMETER, 0},
      {"access bits as double", static_cast<int>(FG_PARAMETER_QUERY_ACCESS | FG_WIDTH),
       FG_PARAM_TYPE_DOUBLE, ERR_INVALID_PARAMETER, 0},
      // A custom structure is the parameter's own whatever the code: four int32 codes here.
      {"custom structure as int32", FG_CCSEL, FG_PARAM_TYPE_INT32_T, 0, 16},
      {"unknown type code", FG_WIDTH, 7, ERR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    Guarded value;
    EXPECT_EQ(x().Fg_getParameterWithType(fg, c.id, value.bytes.data(), 0, c.type), c.expected)
        << c.what;
    EXPECT_TRUE(value.guardIntact(c.written)) << c.what;
  }
  Guarded wide;
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_WIDTH, wide.bytes.data(), 0, FG_PARAM_TYPE_INT64_T), 0);
  EXPECT_EQ(wide.as<int64_t>(), 1024) << "the high word is written too";
}

TEST_F(ExportMisuse, WideIntegersAreTakenByValueNotByTheirLowWord) {
  struct Case {
    const char* what;
    int type;
    uint64_t raw;
    int expected;
    int32_t width;  // FG_WIDTH afterwards
  } cases[] = {
      {"int64 within the limits", FG_PARAM_TYPE_INT64_T, 2048, 0, 2048},
      {"uint64 within the limits", FG_PARAM_TYPE_UINT64_T, 512, 0, 512},
      {"int64 whose low word is 512", FG_PARAM_TYPE_INT64_T, 4294967808u, ERR_OUT_OF_RANGE, 1024},
      {"uint64 above every int32", FG_PARAM_TYPE_UINT64_T, uint64_t{1} << 63, ERR_OUT_OF_RANGE, 1024},
      {"negative int64", FG_PARAM_TYPE_INT64_T, static_cast<uint64_t>(int64_t{-8}), ERR_OUT_OF_RANGE, 1024},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(set(FG_WIDTH, 1024), 0);
    EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_WIDTH, &c.raw, 0, c.type), c.expected) << c.what;
    EXPECT_EQ(get(FG_WIDTH), c.width) << c.what;
  }
}

// A signed parameter's value widens with its sign: the image trigger source "Software" is -1,
// which reads -1 as an int64 and is refused as a uint64, as no uint64 holds it.
TEST_F(ExportMisuse, SignedValuesWidenWithTheirSign) {
  ASSERT_EQ(set(FG_IMGTRIGGERMODE, ASYNC_TRIGGER), 0) << "the source is writable then";
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, -1), 0);
  int64_t wide = 0;
  EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_IMGTRIGGERINSRC, &wide, 0, FG_PARAM_TYPE_INT64_T), 0);
  EXPECT_EQ(wide, -1);
  uint64_t unsignedWide = 7;
  EXPECT_EQ(x().Fg_getParameterWithType(fg, FG_IMGTRIGGERINSRC, &unsignedWide, 0,
                                        FG_PARAM_TYPE_UINT64_T),
            ERR_OUT_OF_RANGE);
  EXPECT_EQ(unsignedWide, 7u) << "nothing written";
  // The maximum query answers the list's last entry, "Software" (-1), the same way.
  const int maxId = static_cast<int>(FG_PARAMETER_QUERY_MAX | FG_IMGTRIGGERINSRC);
  EXPECT_EQ(x().Fg_getParameterWithType(fg, maxId, &wide, 0, FG_PARAM_TYPE_INT64_T), 0);
  EXPECT_EQ(wide, -1);
  EXPECT_EQ(x().Fg_getParameterWithType(fg, maxId, &unsignedWide, 0, FG_PARAM_TYPE_UINT64_T),
            ERR_OUT_OF_RANGE);
  EXPECT_EQ(unsignedWide, 7u);
  // And back: an int64 -1 is the entry -1, a uint64 of all ones no entry at all.
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 0), 0);
  const int64_t minusOne = -1;
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_IMGTRIGGERINSRC, &minusOne, 0, FG_PARAM_TYPE_INT64_T), 0);
  EXPECT_EQ(get(FG_IMGTRIGGERINSRC), -1);
  ASSERT_EQ(set(FG_IMGTRIGGERINSRC, 0), 0);
  const uint64_t allOnes = ~uint64_t{0};
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_IMGTRIGGERINSRC, &allOnes, 0, FG_PARAM_TYPE_UINT64_T),
            ERR_OUT_OF_RANGE);
  EXPECT_EQ(get(FG_IMGTRIGGERINSRC), 0);
}

TEST_F(ExportMisuse, SetRefusesATypeThatDoesNotFitBeforeReadingTheValue) {
  // Each value is smaller than what the parameter would read: a read past it is an overflow
  // under the sanitizers, and a refusal leaves the parameter as it was.
  const int32_t small = 7;
  const double gamma = 2.0;
  for (int id : {FG_KNEE_LUT_FILE, FG_LINESHADING_SUB_FILENAME})
    EXPECT_EQ(x().Fg_setParameterWithType(fg, id, &small, 0, FG_PARAM_TYPE_INT32_T),
              ERR_INVALID_PARAMETER) << id;
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_WIDTH, &gamma, 0, FG_PARAM_TYPE_DOUBLE),
            ERR_INVALID_PARAMETER);
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_KNEE_LUT_GAMMA, &small, 0, FG_PARAM_TYPE_INT32_T),
            ERR_INVALID_PARAMETER);
  EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_INVALID_PARAMETER);
  EXPECT_EQ(getDouble(FG_KNEE_LUT_GAMMA), 1.0);
  // What a careful caller passes still works.
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_KNEE_LUT_GAMMA, &gamma, 0, FG_PARAM_TYPE_DOUBLE), 0);
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_KNEE_LUT_FILE, "a.lut", 0, FG_PARAM_TYPE_CHAR_PTR), 0);
  EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_KNEE_LUT_FILE, "b.lut", 0, FG_PARAM_TYPE_AUTO), 0);
}

TEST_F(ExportMisuse, KneeCurveReadCopiesNoMoreThanTheCallersCount) {
  std::vector<double> room(10 + 4, -7.0);
  KneeLutData data{};
  data.values = room.data();
  data.count = 10;
  ASSERT_EQ(x().Fg_getParameterWithType(fg, FG_KNEE_LUT, &data, 0, FG_PARAM_TYPE_AUTO), 0);
  EXPECT_EQ(data.count, static_cast<uint32_t>(KNEE_LUT_POINTS)) << "the whole curve's count";
  EXPECT_EQ(room[9], 9 / 1024.0);
  for (size_t i = 10; i < room.size(); ++i) EXPECT_EQ(room[i], -7.0) << i;
}

TEST_F(ExportMisuse, KneeCurveWithPointsThatAreNoNumbersIsRefused) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    std::vector<double> points(KNEE_LUT_POINTS, 0.5);
    points[100] = bad;
    KneeLutData data{};
    data.values = points.data();
    data.count = KNEE_LUT_POINTS;
    EXPECT_EQ(x().Fg_setParameterWithType(fg, FG_KNEE_LUT, &data, 0, FG_PARAM_TYPE_AUTO),
              ERR_OUT_OF_RANGE) << bad;
  }
}

TEST_F(ExportMisuse, ShadingManagersAreCheckedBeforeUse) {
  ShadingMaster* m = x().Fg_AllocShading(fg, 0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(x().Shad_SetSubValueLine(fg, m, 3, 0, 1.0f), 0);
  EXPECT_EQ(x().Fg_FreeShading(fg, m), 0);
  // Freed: a second free and every use is refused rather than touching freed memory.
  EXPECT_EQ(x().Fg_FreeShading(fg, m), ERR_INVALID_PARAMETER);
  EXPECT_EQ(x().Shad_SetSubValueLine(fg, m, 3, 0, 1.0f), ERR_INVALID_PARAMETER);
  EXPECT_EQ(x().Shad_GetMaxLine(fg, m), ERR_INVALID_PARAMETER);
  EXPECT_EQ(x().Shad_WriteActLine(fg, m, 0), ERR_INVALID_PARAMETER);
  // Never made by the applet.
  alignas(16) std::array<unsigned char, 256> foreign{};
  auto* notOurs = reinterpret_cast<ShadingMaster*>(foreign.data());
  EXPECT_EQ(x().Fg_FreeShading(fg, notOurs), ERR_INVALID_PARAMETER);
  EXPECT_EQ(x().Shad_GetAccess(fg, notOurs), ERR_INVALID_PARAMETER);
  EXPECT_EQ(x().Shad_SetFixedPatternNoiseLine(fg, notOurs, 0, 0, 1), ERR_INVALID_PARAMETER);
}

TEST_F(ExportMisuse, MemoryHandlesOtherThanTheStartedOneGetTableCodes) {
  DmaMemory mine(board, kFrameBytes, 2);
  void* freed = nullptr;
  ASSERT_EQ(ZefoMemAlloc(board, kFrameBytes, 2, &freed), 0);
  ASSERT_EQ(ZefoMemFree(board, freed), 0);
  int garbage = 0;
  for (void* bad : {freed, static_cast<void*>(&garbage)}) {
    EXPECT_EQ(x().Fg_AcquireEx(fg, 0, 0, ACQ_STANDARD, bad), ERR_INVALID_PARAMETER);
    EXPECT_EQ(x().Fg_getLastErrorNumber(fg), ERR_INVALID_PARAMETER);
    EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, 0, bad), 1) << "nothing started";
  }
  ASSERT_EQ(x().Fg_AcquireEx(fg, 0, 0, ACQ_STANDARD, mine.handle), 0);
  EXPECT_EQ(x().Fg_getLastPicNumberBlockingEx(fg, 1, 0, 1, &garbage), ERR_INVALID_PARAMETER);
  // Another handle does not stop this acquisition, nor does a refused second start make it
  // the one that would.
  DmaMemory other(board, kFrameBytes, 2);
  EXPECT_EQ(x().Fg_AcquireEx(fg, 0, 0, ACQ_STANDARD, other.handle), ERR_ALREADY_STARTED);
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, other.handle), ERR_INVALID_PARAMETER);
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, 0, mine.handle), 0) << "still started";
  EXPECT_EQ(x().Fg_stopAcquireEx(fg, 0, mine.handle), 0);
  EXPECT_EQ(x().Fg_getStatusEx(fg, FG_STATUS_QUERY_IDLE, 0, 0, mine.handle), 1);
}

TEST_F(ExportMisuse, BoardCodesOfAFailedStartMapToTheTable) {
  struct Case {
    int boardCode;
    int expected;
  } cases[] = {
      {ZEFO_ERR_MEM_HANDLE, ERR_INVALID_PARAMETER}, {ZEFO_ERR_INVALID_ARGUMENT, ERR_INVALID_PARAMETER},
      {ZEFO_ERR_NOT_CONFIGURED, ERR_NOT_CONFIGURED}, {ZEFO_ERR_DMA_BUSY, ERR_ALREADY_STARTED},
      {ZEFO_ERR_NO_MEMORY, ERR_NO_MEMORY},           {-9, ERR_INVALID_PARAMETER},
  };
  DmaMemory mem(board, kFrameBytes, 2);
  for (const Case& c : cases) {
    ASSERT_EQ(ZefoSimInjectFault(board, "dma-start", c.boardCode), 0);
    EXPECT_EQ(x().Fg_AcquireEx(fg, 1, 0, ACQ_STANDARD, mem.handle), c.expected) << c.boardCode;
    EXPECT_NE(velmora_error_info(c.expected), nullptr);
  }
  ASSERT_EQ(ZefoSimInjectFault(board, "dma-start", 0), 0);
}

TEST_F(ExportMisuse, FailedFormatRewriteStillReachesWindowAndKneeLut) {
  ASSERT_EQ(ZefoSimInjectFault(board, "write:BACamPortConfig", -42), 0);
  traceOn();
  EXPECT_LT(set(FG_FORMAT, FG_GRAY16), 0) << "the failed port configuration is reported";
  EXPECT_EQ(get(FG_FORMAT), FG_GRAY16);
  EXPECT_FALSE(writesTo("AAAreaWidth").empty()) << "the window follows the new format";
  EXPECT_FALSE(writesTo("AAKneeLutWrite").empty()) << "the knee LUT follows the new format";
  ASSERT_EQ(ZefoSimInjectFault(board, "write:BACamPortConfig", 0), 0);
}

TEST_F(ExportMisuse, EnumerationWithANegativeEntryIsDescribedSigned) {
  unsigned int size = 0;
  ASSERT_EQ(x().Fg_getParameterInfoXML(fg, 0, nullptr, &size), 0);
  std::string xml(size, '\0');
  ASSERT_EQ(x().Fg_getParameterInfoXML(fg, 0, xml.data(), &size), 0);
  auto signOf = [&](const std::string& name) {
    const size_t reg = xml.find("<IntReg Name=\"" + name + "_Reg\">");
    if (reg == std::string::npos) return std::string("missing");
    const size_t sign = xml.find("<Sign>", reg);
    return xml.substr(sign + 6, xml.find("</Sign>", sign) - sign - 6);
  };
  EXPECT_EQ(signOf("FG_IMGTRIGGERINSRC"), "Signed") << "its \"Software\" entry is -1";
  EXPECT_EQ(signOf("FG_FORMAT"), "Unsigned");
}

// A port that is no port: a read of a per-port value is refused with -61, as a set is, on
// every parameter (the direct registers included). Only the camera status pair has an answer
// of its own there: 0 with the result 0.
TEST_F(ExportMisuse, ReadsOnPortsOtherThanAAndBAreRefusedLikeSets) {
  setenv("ZEFO_ENABLE_DRA", "1", 1);
  open();
  unsetenv("ZEFO_ENABLE_DRA");
  ASSERT_NE(x().Fg_getParameterIdByName(fg, "DRA_AAReset"), 0);
  int checked = 0;
  const int count = x().Fg_getNrOfParameter(fg);
  for (int index = 0; index < count; ++index) {
    const int id = x().Fg_getParameterId(fg, index);
    const std::string name = x().Fg_getParameterName(fg, index);
    // Room for any value, and a knee LUT record asking for nothing.
    alignas(8) std::array<unsigned char, 4096> value{};
    // A parameter with no value to read on any port is no per-port value.
    if (x().Fg_getParameterWithType(fg, id, value.data(), 1, FG_PARAM_TYPE_AUTO) != 0) continue;
    const bool ownAnswer = id == FG_CAMSTATUS || id == FG_CAMSTATUS_EXTENDED;
    for (unsigned port : {2u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      value.fill(0xA5);
      const int r = x().Fg_getParameterWithType(fg, id, value.data(), port, FG_PARAM_TYPE_AUTO);
      EXPECT_EQ(r, ownAnswer ? 0 : ERR_INVALID_PORT) << name << " port " << port;
      if (ownAnswer) {
        int32_t v = -1;
        std::memcpy(&v, value.data(), sizeof v);
        EXPECT_EQ(v, 0) << name;
      }
      ++checked;
    }
    // Ports A and B still read.
    value.fill(0);
    EXPECT_EQ(x().Fg_getParameterWithType(fg, id, value.data(), 0, FG_PARAM_TYPE_AUTO), 0) << name;
  }
  EXPECT_GT(checked, 4 * 200) << "every readable parameter, direct registers included";
}

}  // namespace
