// The Info identification table, its output rules and the embedded icon.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/fg_master.h"
#include "applet/process_state.h"
#include "velmora.h"
#include "case_name.h"

namespace {

// Every output slot starts out holding this value, and Out::Untouched checks that it is still
// there, so any write by Info is caught, even a write of 0.
constexpr intptr_t kUntouched = 0x5A5A5A5A;
// kBoard and kDesign differ from each other and from 0, so an output equal to one of them can only
// have come from the stored handle of that kind.
constexpr uint32_t kBoard = 0x1234;
constexpr uint32_t kDesign = 0x77;

// Says what a row expects to find in one output slot after Info returns; expectOut turns each kind
// into its check.
enum class Out { Untouched, Zero, IconLength, IconAddress, Text, BoardHandle, DesignHandle };

// One table row: the query and its two arguments, the result Info must return, and what each
// output slot must hold afterwards.
struct InfoCase {
  int query;
  int arg1;
  int arg2;
  int result;
  Out out1;
  Out out2;
  const char* text = nullptr;  // expected text behind out2 for Out::Text
};

// gtest prints a failing parameter through this; arg2 is left out, so the 1041 rows with arg2 0
// and -7 print alike, but their test names from namedBy differ.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << "query " << c.query << " arg1 " << c.arg1; }

// Returns 0xBEEF and counts the calls; the tests expect kDesign in out1, not 0xBEEF, so the master
// is asked but its answer is not what Info writes.
class FakeMaster : public Fg_Master {
 public:
  uint32_t getDesignHandle() override {
    ++calls;
    return 0xBEEF;
  }
  int calls = 0;
};

// Every test leaves the stored handles as the process had them before Std_entry: 0.
class StoredHandles : public ::testing::Test {
 protected:
  // Seeds the handles Info reports, so BoardHandle and DesignHandle rows can tell a stored value
  // apart from 0 or the sentinel.
  void SetUp() override {
    velmora::lastBoardHandle = kBoard;
    velmora::lastDesignHandle = kDesign;
  }
  // Restores 0 so that InfoBeforeEntry, which has no fixture, reads zero in whatever order the
  // tests run.
  void TearDown() override {
    velmora::lastBoardHandle = 0;
    velmora::lastDesignHandle = 0;
  }
};

class InfoTable : public StoredHandles, public ::testing::WithParamInterface<InfoCase> {};

// Query 0x411 is 1041, asked for the length alone with a null out2; this relies on Info accepting
// a null output, which NullOutputsGiveTheSameResult checks.
intptr_t iconLength() {
  intptr_t length = 0;
  Info(0x411, 0, 0, &length, nullptr);
  return length;
}

// An ASSERT here returns only from expectOut, so a null address fails the test while the caller
// still checks the other slot.
void expectOut(Out kind, intptr_t value, const char* text) {
  switch (kind) {
    case Out::Untouched: EXPECT_EQ(value, kUntouched); break;
    case Out::Zero: EXPECT_EQ(value, 0); break;
    case Out::IconLength: EXPECT_EQ(value, iconLength()); break;
    case Out::IconAddress:
      ASSERT_NE(value, 0);
      // Only the 8-byte PNG signature is compared here; InfoIcon decodes the whole image.
      EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(value), "\x89PNG\r\n\x1a\n", 8), 0);
      break;
    case Out::Text:
      ASSERT_NE(value, 0);
      EXPECT_STREQ(reinterpret_cast<const char*>(value), text);
      break;
    case Out::BoardHandle: EXPECT_EQ(value, static_cast<intptr_t>(kBoard)); break;
    case Out::DesignHandle: EXPECT_EQ(value, static_cast<intptr_t>(kDesign)); break;
  }
}

// With both slots preset to the sentinel, each row proves which slots Info writes and which it
// leaves alone.
TEST_P(InfoTable, ResultAndOutputs) {
  const InfoCase& c = GetParam();
  intptr_t out1 = kUntouched;
  intptr_t out2 = kUntouched;
  EXPECT_EQ(Info(c.query, c.arg1, c.arg2, &out1, &out2), c.result);
  expectOut(c.out1, out1, c.text);
  expectOut(c.out2, out2, c.text);
}

// The result must not depend on which output pointers are null, and no combination of nulls may
// crash.
TEST_P(InfoTable, NullOutputsGiveTheSameResult) {
  const InfoCase& c = GetParam();
  EXPECT_EQ(Info(c.query, c.arg1, c.arg2, nullptr, nullptr), c.result);
  intptr_t out = kUntouched;
  EXPECT_EQ(Info(c.query, c.arg1, c.arg2, &out, nullptr), c.result);
  EXPECT_EQ(Info(c.query, c.arg1, c.arg2, nullptr, &out), c.result);
}

// 4160 is left out here: its out2 is an input (the grabber structure), tested below.
INSTANTIATE_TEST_SUITE_P(
    Queries, InfoTable,
    ::testing::Values(
        InfoCase{848, 0, 0, 0, Out::Untouched, Out::Untouched},
        InfoCase{1041, 0, 0, 0, Out::IconLength, Out::IconAddress},
        InfoCase{1041, 1, 0, 0, Out::IconLength, Out::IconAddress},
        InfoCase{1041, 0, -7, 0, Out::IconLength, Out::IconAddress},
        InfoCase{1043, 0, 0, 0, Out::Untouched, Out::Text, "5e2d9a10-7c41-4b8e-a3f6-1d0b8c27e945"},
        InfoCase{1792, 0, 0, 2, Out::Untouched, Out::Untouched},
        InfoCase{1792, 1, 0, 0, Out::Untouched, Out::Untouched},
        InfoCase{1792, 2, 0, ERR_INVALID_PARAMETER, Out::Untouched, Out::Untouched},
        InfoCase{1792, -1, 0, ERR_INVALID_PARAMETER, Out::Untouched, Out::Untouched},
        InfoCase{1872, 0, 0, 2, Out::Untouched, Out::Untouched},
        InfoCase{1888, 0, 0, 2, Out::Untouched, Out::Untouched},
        InfoCase{2048, 0, 0, 65538, Out::Untouched, Out::Untouched},
        InfoCase{2160, 0, 0, 0, Out::Untouched, Out::Zero},
        InfoCase{2176, 0, 0, 2628, Out::Untouched, Out::Untouched},
        InfoCase{2192, 0, 0, 0, Out::Untouched, Out::Untouched},
        InfoCase{2304, 0, 0, 0, Out::Zero, Out::Untouched},
        InfoCase{2560, 0, 0, 0, Out::Untouched, Out::Untouched},
        InfoCase{2816, 0, 0, 0, Out::Untouched, Out::Untouched},
        InfoCase{3072, 0, 0, 0, Out::Untouched, Out::Untouched},
        InfoCase{3328, 0, 0, 0, Out::Untouched, Out::Untouched},
        InfoCase{4096, 0, 0, 0, Out::Untouched, Out::Text,
                 "Acquisition with internal 16bit image processing; supports two BASE "
                 "configuration greyscale line scan cameras"},
        InfoCase{4112, 0, 0, 0, Out::Untouched, Out::Zero},
        InfoCase{4128, 0, 0, 0, Out::Untouched, Out::Text,
                 "class=acquisition,type=dual,sensortype=line,color=gray,interface=base"},
        InfoCase{4144, 0, 0, 0, Out::BoardHandle, Out::Untouched},
        InfoCase{4176, 0, 0, 0, Out::Untouched, Out::Text, "Velmora_Display"},
        InfoCase{5000, 0, 0, ERR_NOT_AVAILABLE, Out::Untouched, Out::Untouched},
        InfoCase{0, 0, 0, ERR_NOT_AVAILABLE, Out::Untouched, Out::Untouched},
        InfoCase{849, 0, 0, ERR_NOT_AVAILABLE, Out::Untouched, Out::Untouched},
        InfoCase{-1, 0, 0, ERR_NOT_AVAILABLE, Out::Untouched, Out::Untouched}),
    velmora::test::namedBy([](const InfoCase& c) {
      // arg2 is part of the name because the 1041 rows share query and arg1 and differ only in
      // arg2.
      return "query_" + std::to_string(c.query) + "_" + std::to_string(c.arg1) + "_" +
             std::to_string(c.arg2);
    }));

// The master is asked exactly once, yet out1 receives the stored kDesign, not the 0xBEEF it
// answered.
TEST_F(StoredHandles, DesignHandleQueryWritesTheStoredHandleAfterAskingTheMaster) {
  FakeMaster master;
  Fg_Struct grabber{&master};
  intptr_t out1 = kUntouched;
  // For this query out2 carries the grabber in, cast to intptr_t*; it is an input, not an output.
  EXPECT_EQ(Info(4160, 0, 0, &out1, reinterpret_cast<intptr_t*>(&grabber)), 0);
  EXPECT_EQ(master.calls, 1);
  EXPECT_EQ(out1, static_cast<intptr_t>(kDesign));
}

// With no grabber there is nothing to ask; the stored handle is still written and the result is 0.
TEST_F(StoredHandles, DesignHandleQueryWithoutGrabberWritesTheStoredHandle) {
  intptr_t out1 = kUntouched;
  EXPECT_EQ(Info(4160, 0, 0, &out1, nullptr), 0);
  EXPECT_EQ(out1, static_cast<intptr_t>(kDesign));
}

// Without out1 Info asks nothing: the master's count stays 0 and the grabber keeps its handle.
TEST_F(StoredHandles, DesignHandleQueryWithoutOut1DoesNothing) {
  FakeMaster master;
  Fg_Struct grabber{&master};
  EXPECT_EQ(Info(4160, 0, 0, nullptr, reinterpret_cast<intptr_t*>(&grabber)), 0);
  EXPECT_EQ(master.calls, 0);
  EXPECT_EQ(grabber.appletHandle, &master);
}

// A grabber whose handle is null is answered like no grabber at all, with the stored handle.
TEST_F(StoredHandles, DesignHandleQueryOnAGrabberWithoutHandleDoesNotCrash) {
  Fg_Struct grabber{nullptr};
  intptr_t out1 = kUntouched;
  EXPECT_EQ(Info(4160, 0, 0, &out1, reinterpret_cast<intptr_t*>(&grabber)), 0);
  EXPECT_EQ(out1, static_cast<intptr_t>(kDesign));
}

// Only the handle of a live master is asked; anything else is refused without a look behind
// it (a stale master would be a use after free, a foreign one a call through no vtable).
TEST_F(StoredHandles, DesignHandleQueryRefusesAHandleThatIsNoLiveMaster) {
  // A master destroyed in storage that stays: asking it would be a pure virtual call.
  alignas(FakeMaster) unsigned char storage[sizeof(FakeMaster)];
  // Placement new followed by an explicit destructor call leaves storage alive but holding an
  // object whose lifetime has ended, so only Info's own check can stop a call into it.
  auto* ended = new (storage) FakeMaster;
  ended->~FakeMaster();
  const Fg_Struct stale{storage};
  // The foreign cases are zeroed bytes, an int, a pointer one byte off alignment, and address
  // 0x10.
  alignas(8) unsigned char foreign[64] = {};
  int notAMaster = 7;
  struct Case {
    const char* what;
    Fg_Struct grabber;
  } cases[] = {
      {"stale: a master since destroyed", stale},
      {"foreign: zeroed memory", Fg_Struct{foreign}},
      {"foreign: an int", Fg_Struct{&notAMaster}},
      {"foreign: misaligned", Fg_Struct{foreign + 1}},
      {"foreign: no mapped address", Fg_Struct{reinterpret_cast<void*>(uintptr_t{0x10})}},
  };
  // Each refusal must return ERR_INVALID_PARAMETER and leave out1 at the sentinel: nothing is
  // written when the handle is refused.
  for (Case& c : cases) {
    intptr_t out1 = kUntouched;
    EXPECT_EQ(Info(4160, 0, 0, &out1, reinterpret_cast<intptr_t*>(&c.grabber)),
              ERR_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(out1, kUntouched) << c.what;
  }
  // The same query on a live master still answers.
  FakeMaster live;
  // After all the refusals a live master still answers, so refusing leaves no state that blocks
  // later queries.
  Fg_Struct grabber{&live};
  intptr_t out1 = kUntouched;
  EXPECT_EQ(Info(4160, 0, 0, &out1, reinterpret_cast<intptr_t*>(&grabber)), 0);
  EXPECT_EQ(live.calls, 1);
}

// This test has no fixture, so it sees the 0 that every StoredHandles TearDown leaves behind.
TEST(InfoBeforeEntry, StoredHandlesReadZero) {
  intptr_t board = kUntouched;
  intptr_t design = kUntouched;
  EXPECT_EQ(Info(4144, 0, 0, &board, nullptr), 0);
  EXPECT_EQ(Info(4160, 0, 0, &design, nullptr), 0);
  EXPECT_EQ(board, 0);
  EXPECT_EQ(design, 0);
}

TEST(InfoIcon, IsA32x32PngWithAlpha) {
  intptr_t length = 0;
  intptr_t address = 0;
  ASSERT_EQ(Info(1041, 0, 0, &length, &address), 0);
  ASSERT_NE(address, 0);
  ASSERT_GT(length, 0);

  // libpng's simplified API needs the struct zeroed and its version set before begin_read.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, reinterpret_cast<const void*>(address),
                                               static_cast<size_t>(length)))
      << image.message;
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 32u);
  EXPECT_NE(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  EXPECT_NE(image.format & PNG_FORMAT_FLAG_COLOR, 0u);

  // RGBA gives 4 bytes per pixel, 32*32*4 = 4096 bytes in all, with alpha at byte 3 of each pixel.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  // The alpha channel is actually used: corners transparent, centre opaque.
  EXPECT_EQ(pixels[3], 0);
  // Centre pixel (16,16): ((16*32)+16)*4+3 = 2115 is its alpha byte; pixels[3] checked above is
  // the top-left corner.
  EXPECT_EQ(pixels[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
