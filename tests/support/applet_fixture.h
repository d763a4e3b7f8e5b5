// The applet opened on simulated board 0 through the host library, with helpers to drive it
// through the exports and read the board back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora.h"
#include "velmora_host/applet.h"
#include "velmora_params.h"
#include "zefo_hw.h"

// Each test gets a fresh applet in SetUp and loses it in TearDown, and every helper goes through
// that applet's export table with the fg handle cached at open.
class AppletTest : public ::testing::Test {
 protected:
  static std::shared_ptr<velmora::host::AppletLibrary> library() {
    // A function-local static, so the library loads once per process and all tests and reopened
    // applets share it.
    static auto lib = velmora::host::AppletLibrary::load();
    return lib;
  }

  void SetUp() override { open(); }
  void TearDown() override { applet.reset(); }

  void open() {
    // Destroying the old applet first means two applets are never open on board 0 at once.
    applet.reset();
    applet = std::make_unique<velmora::host::Applet>(library(), 0);
    fg = applet->fg();
    board = applet->boardHandle();
    // Each reopen turns pacing off again, so simulated pictures are not held back.
    ZefoSimSetPacing(board, 0);
  }

  const velmora::host::ExportTable& x() const { return applet->exports(); }

  int set(int id, int32_t v, unsigned port = 0) {
    return x().Fg_setParameterWithType(fg, id, &v, port, FG_PARAM_TYPE_INT32_T);
  }
  int setDouble(int id, double v, unsigned port = 0) {
    return x().Fg_setParameterWithType(fg, id, &v, port, FG_PARAM_TYPE_DOUBLE);
  }
  int32_t get(int id, unsigned port = 0, int* result = nullptr) {
    // -12345 stays if the call writes nothing, so the value is recognisable.
    int32_t v = -12345;
    const int r = x().Fg_getParameterWithType(fg, id, &v, port, FG_PARAM_TYPE_INT32_T);
    // With result given, the caller judges the return code; without it, a nonzero code fails the
    // test non-fatally.
    if (result) *result = r;
    else EXPECT_EQ(r, 0) << "get " << id << " port " << port;
    return v;
  }
  double getDouble(int id, unsigned port = 0) {
    double v = -1;
    EXPECT_EQ(x().Fg_getParameterWithType(fg, id, &v, port, FG_PARAM_TYPE_DOUBLE), 0) << id;
    return v;
  }
  int32_t query(uint32_t bits, int id, unsigned port = 0) {
    int32_t v = -12345;
    // The flag bits are ORed into the id, and the type is passed as the raw number 1.
    EXPECT_EQ(x().Fg_getParameterWithType(fg, static_cast<int>(bits | id), &v, port, 1), 0) << id;
    return v;
  }
  uint64_t reg(const char* name) {
    uint64_t v = 0;
    EXPECT_EQ(ZefoSimReadRegister(board, name, &v), 0) << name;
    return v;
  }
  void traceOn() { ZefoSimTrace(board, 1); }
  // The register writes recorded since traceOn, optionally only those of one register.
  std::vector<std::pair<std::string, uint64_t>> trace(const char* only = nullptr) {
    std::vector<std::pair<std::string, uint64_t>> out;
    const int n = ZefoSimTraceCount(board);
    for (int i = 0; i < n; ++i) {
      const char* name = nullptr;
      uint64_t v = 0;
      ZefoSimTraceEntry(board, i, &name, &v);
      // Entries keep their recorded order; a null filter keeps every entry.
      if (!only || std::string(only) == name) out.emplace_back(name, v);
    }
    return out;
  }
  std::vector<uint64_t> writesTo(const char* name) {
    std::vector<uint64_t> out;
    // Only the values, in write order, of the one register.
    for (auto& [n, v] : trace(name)) out.push_back(v);
    return out;
  }

  std::unique_ptr<velmora::host::Applet> applet;
  Fg_Struct* fg = nullptr;
  uint32_t board = 0;
};

// DMA memory of the simulated board, freed with the object.
struct DmaMemory {
  DmaMemory(uint32_t b, size_t bytes, unsigned frames) : board(b) {
    // An allocation failure marks the test failed but does not stop it, and the object is still
    // built.
    EXPECT_EQ(ZefoMemAlloc(board, bytes, frames, &handle), 0);
  }
  ~DmaMemory() { ZefoMemFree(board, handle); }
  uint32_t board;
  void* handle = nullptr;
};
