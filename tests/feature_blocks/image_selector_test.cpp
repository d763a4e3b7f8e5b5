/*
 * Checks the image selector of both ports: defaults, limits, and how the period and the selection
 * reach their registers (the period less one, AA for port A and AB for port B). It also checks
 * that a failed write leaves the cached value for a later full write, and that linked ports write
 * both register sets.
 */
#include "front_end_fixture.h"

namespace {

class ImageSelector : public FrontEndTest {};

TEST_F(ImageSelector, EveryImageAfterEntry) {
  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(get(FG_IMG_SELECT_PERIOD, port), 1);
    EXPECT_EQ(get(FG_IMG_SELECT, port), 0);
  }
  // Period 1 is written less one, so every register reads 0 after entry.
  for (const char* name : {"AAImgSelectPeriod", "ABImgSelectPeriod", "AAImgSelect", "ABImgSelect"})
    EXPECT_EQ(reg(name), 0u) << name;
}

TEST_F(ImageSelector, LimitsFollowTheRegisterWidths) {
  struct Case {
    int id;
    int32_t min, max;
  } cases[] = {{FG_IMG_SELECT_PERIOD, 1, 256}, {FG_IMG_SELECT, 0, 255}};
  for (unsigned port : {0u, 1u})
    for (const Case& c : cases) {
      EXPECT_EQ(query(FG_PARAMETER_QUERY_MIN, c.id, port), c.min);
      EXPECT_EQ(query(FG_PARAMETER_QUERY_MAX, c.id, port), c.max);
      EXPECT_EQ(query(FG_PARAMETER_QUERY_ACCESS, c.id, port), 7);
    }
  struct Refused {
    int id;
    int32_t value;
  } refused[] = {{FG_IMG_SELECT_PERIOD, 0}, {FG_IMG_SELECT_PERIOD, 257}, {FG_IMG_SELECT, 256},
                 {FG_IMG_SELECT, -1}};
  for (const Refused& r : refused) EXPECT_EQ(set(r.id, r.value, 1), -6000) << r.id << "=" << r.value;
}

TEST_F(ImageSelector, PeriodIsWrittenLessOneAndTheSelectionAsItIs) {
  struct Case {
    unsigned port;
    int32_t period, selection;
    const char *periodReg, *selectReg;
    uint64_t periodValue;
  } cases[] = {{1, 4, 3, "ABImgSelectPeriod", "ABImgSelect", 3},
               {0, 256, 255, "AAImgSelectPeriod", "AAImgSelect", 255},
               // Not checked against the period.
               {0, 2, 5, "AAImgSelectPeriod", "AAImgSelect", 1}};
  for (const Case& c : cases) {
    // traceOn restarts the record each time, so the trace holds only this case's two writes.
    traceOn();
    ASSERT_EQ(set(FG_IMG_SELECT_PERIOD, c.period, c.port), 0);
    ASSERT_EQ(set(FG_IMG_SELECT, c.selection, c.port), 0);
    EXPECT_EQ(trace(), (std::vector<std::pair<std::string, uint64_t>>{
                           w(c.periodReg, c.periodValue),
                           w(c.selectReg, static_cast<uint64_t>(c.selection))}));
    EXPECT_EQ(get(FG_IMG_SELECT_PERIOD, c.port), c.period);
  }
  EXPECT_EQ(get(FG_IMG_SELECT_PERIOD, 1), 4) << "port B kept its own";
}

TEST_F(ImageSelector, AFailingWriteIsReportedAndTheValueStaysCached) {
  // The injected fault makes the port A selection write return -42. The parameter still takes 7
  // while the register keeps 0; clearing the fault and rewriting the section brings the register
  // to 7.
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAImgSelect", -42), 0);
  EXPECT_EQ(set(FG_IMG_SELECT, 7), -42);
  EXPECT_EQ(get(FG_IMG_SELECT), 7);
  EXPECT_EQ(reg("AAImgSelect"), 0u);
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAImgSelect", 0), 0);
  EXPECT_EQ(sectionOf(FG_IMG_SELECT)->writeAllParameters(0), 0);
  EXPECT_EQ(reg("AAImgSelect"), 7u);
  // A parameter that does not belong to the section is refused with -1.
  EXPECT_EQ(sectionOf(FG_IMG_SELECT)->writeParameter(0, FG_WIDTH), -1);
}

TEST_F(ImageSelector, LinkedPortsWriteBothRegisterSets) {
  // With linked ports a write through port 0 goes to both the AA and AB registers; 3 is written as
  // 2.
  master()->setLinkedPorts(true);
  traceOn();
  ASSERT_EQ(set(FG_IMG_SELECT_PERIOD, 3), 0);
  EXPECT_EQ(trace(), (std::vector<std::pair<std::string, uint64_t>>{w("AAImgSelectPeriod", 2),
                                                                    w("ABImgSelectPeriod", 2)}));
  // A refused port-A write is reported; port B is written all the same.
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAImgSelectPeriod", -42), 0);
  traceOn();
  EXPECT_EQ(set(FG_IMG_SELECT_PERIOD, 5), -42);
  EXPECT_EQ(trace(), (std::vector<std::pair<std::string, uint64_t>>{w("ABImgSelectPeriod", 4)}));
  ASSERT_EQ(ZefoSimInjectFault(board, "write:AAImgSelectPeriod", 0), 0);
  // Linking is turned off again before the test ends.
  master()->setLinkedPorts(false);
}

}  // namespace
