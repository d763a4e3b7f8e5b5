/*
 * Tests a loader for design files that describe registers: a design is loaded by bare name, by
 * path or from a byte buffer, and the nonzero handle it returns is then used to look up register
 * names, indexes, bit widths, directions, power-up values and addresses. Failed loads return
 * handle 0. Zero, unknown or unloaded handles answer with 0, -1 or null and leave output arguments
 * unchanged. Small designs are built in memory by buildContainer from a DesignDescription, and
 * Loaded unloads each handle when its scope ends, so no test leaves a design loaded for the next.
 */
#include "hwdrt.h"

#include "container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::design;

namespace {

// Full path to the design file, for tests that need its bytes or a path form; the fixture instead
// loads it by bare name.
const std::string kDesignFile = std::string(VELMORA_DESIGN_DIR) + "/Plexa.stdhwd";

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, because the
// stream fails and both iterators compare equal.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary ofstream is destroyed at the end of the statement, which flushes and closes the
// file before the path is returned.
std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Type 2628 matches the type that the path-load test asks for, and the entries give Ctrl index 1
// and AAImgBusy index 2, which the lookups in the handle tests expect.
DesignDescription tinyDesign() {
    DesignDescription d;
    d.name = "Tiny";
    d.type = 2628;
    d.registers = {{"Ctrl", 1, 0x8000, 4, 0x5, 1}, {"AAImgBusy", 2, 0x8000, 1, 0, 0}};
    return d;
}

// Unloads on scope exit so a failed assertion never leaks a design into the next test.
struct Loaded {
    // Holds 0 when the load failed; the destructor still unloads it, and the handle tests show
    // that unloading 0 has no effect.
    uint32_t handle;
    explicit Loaded(uint32_t h) : handle(h) {}
    ~Loaded() { HwdUnloadHwdFile(handle); }
    // Copying is deleted so that each handle is unloaded by exactly one owner.
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
};

// The outputs start at 7 so that the last checks can prove the failing getters did not write to
// them.
void expectUnknown(uint32_t handle) {
    uint64_t powerUp = 7;
    uint32_t address = 7;
    EXPECT_EQ(HwdGetNrOfRegister(handle), 0);
    EXPECT_EQ(HwdGetRegisterByName(handle, "AATrg_CCConfig"), 0u);
    EXPECT_EQ(HwdGetRegisterBitRange(handle, 1), 0);
    EXPECT_EQ(HwdGetRegisterName(handle, 1), nullptr);
    EXPECT_EQ(HwdGetRegisterDirection(handle, 1), -1);
    EXPECT_EQ(HwdGetRegisterPowerUp(handle, 1, &powerUp), -1);
    EXPECT_EQ(HwdGetRegisterAddress(handle, 1, &address), -1);
    EXPECT_EQ(powerUp, 7u);
    EXPECT_EQ(address, 7u);
    EXPECT_EQ(HwdGetDesignName(handle), nullptr);
    EXPECT_EQ(HwdGetDesignType(handle), -1);
}

class PlexaLoaded : public ::testing::Test {
protected:
    // Each test in this fixture gets a fresh load by bare name with the matching type 2628.
    Loaded design{HwdLoadHwdFileWithType("Plexa.stdhwd", 2628, 1)};
};

TEST_F(PlexaLoaded, ByNameFromTheDesignFolder) {
    ASSERT_NE(design.handle, 0u);
    EXPECT_STREQ(HwdGetDesignName(design.handle), "Plexa");
    EXPECT_EQ(HwdGetDesignType(design.handle), 2628);
    EXPECT_EQ(HwdGetNrOfRegister(design.handle), 143);
}

TEST_F(PlexaLoaded, EveryNameMapsToItsIndexAndWidth) {
    // plexaDescription is the reference table that every lookup through the loaded file is
    // compared against.
    const DesignDescription plexa = plexaDescription();
    for (const RegisterEntry& r : plexa.registers) {
        SCOPED_TRACE(r.name);
        const int index = static_cast<int>(r.index);
        EXPECT_STREQ(HwdGetRegisterName(design.handle, index), r.name.c_str());
        const uint32_t handle = HwdGetRegisterByName(design.handle, r.name.c_str());
        EXPECT_EQ(handle, r.index);
        EXPECT_EQ(HwdGetRegisterBitRange(design.handle, handle), static_cast<int>(r.bitWidth));
        EXPECT_EQ(HwdGetRegisterDirection(design.handle, index), static_cast<int>(r.direction));
        uint64_t powerUp = 0;
        uint32_t address = 0;
        EXPECT_EQ(HwdGetRegisterPowerUp(design.handle, index, &powerUp), 0);
        EXPECT_EQ(HwdGetRegisterAddress(design.handle, index, &address), 0);
        EXPECT_EQ(powerUp, r.powerUp);
        EXPECT_EQ(address, r.address);
    }
}

TEST_F(PlexaLoaded, AbsentAndMisspelledNamesGiveZero) {
    const char* absent[] = {
        "AACamPortBits", "AACamPortConfig", "AACamPortLineCam", "ABCamPortRgb", "AAGenActive",
        "AAGenWidth", "AAGenStart", "AATrgSwBusy", "ABTrgSwBusy", "ABTrgLine_MasterSyncA",
        "AARamTransitions", "ABRamLastTransition", "AACamSelect", "AASdramEnable", "ABSdramEnable",
        "AAFreqCountCtrl",
        // lookups are exact and case-sensitive
        "aatrg_ccconfig", "AATrg_CCConfig ", "AATrg_CCConfi", "",
    };
    // Index 0 serves as the not-found answer, so valid register indexes start at 1.
    for (const char* name : absent) EXPECT_EQ(HwdGetRegisterByName(design.handle, name), 0u) << name;
    // A null name is treated like an absent one.
    EXPECT_EQ(HwdGetRegisterByName(design.handle, nullptr), 0u);
}

TEST_F(PlexaLoaded, IndexesOutsideTheTable) {
    // Indexes 0 and 144 lie just outside the valid range of 1 to 143. When cast for the bit-range
    // query, -1 becomes 0xFFFFFFFF.
    for (int index : {0, -1, 144, 1 << 30}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(HwdGetRegisterName(design.handle, index), nullptr);
        EXPECT_EQ(HwdGetRegisterDirection(design.handle, index), -1);
        EXPECT_EQ(HwdGetRegisterBitRange(design.handle, static_cast<uint32_t>(index)), 0);
    }
    // A null output pointer makes the call fail even for a valid index.
    EXPECT_EQ(HwdGetRegisterPowerUp(design.handle, 1, nullptr), -1);
    EXPECT_EQ(HwdGetRegisterAddress(design.handle, 1, nullptr), -1);
}

TEST(HwdLoad, BufferLoadOfTheFileBytesGivesTheSameTable) {
    const std::vector<uint8_t> bytes = readFile(kDesignFile);
    // Pins the size, so that a missing or changed file fails here rather than inside the load
    // checks.
    ASSERT_EQ(bytes.size(), 1364864u);
    Loaded design(HwdLoadDesignFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
    ASSERT_NE(design.handle, 0u);
    EXPECT_EQ(HwdGetNrOfRegister(design.handle), 143);
    EXPECT_EQ(HwdGetRegisterByName(design.handle, "AAAreaWidth"), 95u);
    EXPECT_EQ(HwdGetRegisterBitRange(design.handle, 95), 12);
    // 143 is the last valid index, which matches the register count.
    EXPECT_STREQ(HwdGetRegisterName(design.handle, 143), "AATrg_DigitalIn");
    EXPECT_EQ(HwdGetRegisterDirection(design.handle, 143), 0);
}

TEST(HwdLoad, FilesThatDoNotLoad) {
    std::vector<uint8_t> flipped = readFile(kDesignFile);
    ASSERT_FALSE(flipped.empty());
    // Toggles one bit of the middle byte; the load must still be refused, so the loader has to
    // check content well past the header.
    flipped[flipped.size() / 2] ^= 0x40;
    const std::string corrupt = writeTemp("hwdrt_corrupt.stdhwd", flipped);
    const std::string empty = writeTemp("hwdrt_empty.stdhwd", {});

    struct Case {
        std::string name;
        int type;
    };
    const Case cases[] = {
        {"Plexa.stdhwd", 2627},          // type mismatch
        {kDesignFile, 0},                // type mismatch by path
        {"Missing.stdhwd", 2628},        // not in the design folder
        {"/nonexistent/Plexa.stdhwd", 2628},
        {"..", 2628},                    // a directory, not a file
        {::testing::TempDir(), 2628},
        {corrupt, 2628},
        {empty, 2628},
        {"", 2628},
    };
    // Every case, whether a wrong type, a missing file, a directory, a corrupted file, an empty
    // file or an empty name, must return handle 0.
    for (const Case& c : cases) EXPECT_EQ(HwdLoadHwdFileWithType(c.name.c_str(), c.type, 1), 0u) << c.name;
    EXPECT_EQ(HwdLoadHwdFileWithType(nullptr, 2628, 1), 0u);
    std::remove(corrupt.c_str());
    std::remove(empty.c_str());
}

TEST(HwdLoad, PathWithDirectoryIsOpenedAsGiven) {
    // The path includes a directory, so the file is opened where it is instead of being looked up
    // in the design folder.
    const std::string path = writeTemp("hwdrt_tiny.stdhwd", buildContainer(tinyDesign(), 256));
    Loaded design(HwdLoadHwdFileWithType(path.c_str(), 2628, 1));
    EXPECT_NE(design.handle, 0u);
    EXPECT_STREQ(HwdGetDesignName(design.handle), "Tiny");
    std::remove(path.c_str());
}

TEST(HwdLoad, MalformedBuffersGiveZero) {
    const std::vector<uint8_t> good = buildContainer(tinyDesign(), 256);
    EXPECT_EQ(HwdLoadDesignFromBuffer(nullptr, 256, 1), 0u);
    // Each size is a prefix of a valid container, starting from nothing at all; none of them may
    // load.
    for (size_t size : {size_t{0}, size_t{12}, size_t{64}, size_t{255}}) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(size));
        EXPECT_EQ(HwdLoadDesignFromBuffer(cut.data(), static_cast<uint32_t>(cut.size()), 1), 0u) << size;
    }
    std::vector<uint8_t> flipped = good;
    // Changing only the last byte is also rejected.
    flipped.back() ^= 1;
    EXPECT_EQ(HwdLoadDesignFromBuffer(flipped.data(), static_cast<uint32_t>(flipped.size()), 1), 0u);
}

TEST(HwdLoad, BufferIsCopied) {
    std::vector<uint8_t> bytes = buildContainer(tinyDesign(), 256);
    Loaded design(HwdLoadDesignFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
    ASSERT_NE(design.handle, 0u);
    // The caller's buffer is zeroed and freed after the load; the name can still be read, so the
    // loader must hold its own copy.
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
    bytes.shrink_to_fit();
    EXPECT_STREQ(HwdGetRegisterName(design.handle, 1), "Ctrl");
}

TEST(HwdHandles, UnknownAndUnloadedHandlesAnswerNothing) {
    expectUnknown(0);
    expectUnknown(0xFFFFFFFF);
    const std::vector<uint8_t> bytes = buildContainer(tinyDesign(), 256);
    const uint32_t handle = HwdLoadDesignFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
    ASSERT_NE(handle, 0u);
    HwdUnloadHwdFile(handle);
    // Once unloaded, the handle behaves exactly like one that never existed.
    expectUnknown(handle);
    HwdUnloadHwdFile(handle);  // twice is harmless
    HwdUnloadHwdFile(0);
}

TEST(HwdHandles, TwoDesignsAtOnceKeepTheirOwnTables) {
    Loaded plexa(HwdLoadHwdFileWithType("Plexa.stdhwd", 2628, 1));
    const std::vector<uint8_t> bytes = buildContainer(tinyDesign(), 256);
    Loaded tiny(HwdLoadDesignFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
    ASSERT_NE(plexa.handle, 0u);
    ASSERT_NE(tiny.handle, 0u);
    EXPECT_NE(plexa.handle, tiny.handle);

    EXPECT_EQ(HwdGetNrOfRegister(tiny.handle), 2);
    EXPECT_EQ(HwdGetRegisterByName(tiny.handle, "Ctrl"), 1u);
    // Ctrl exists only in the small design, and register 1 has width 4 in one design and 16 in the
    // other, so the two tables stay separate.
    EXPECT_EQ(HwdGetRegisterByName(plexa.handle, "Ctrl"), 0u);
    EXPECT_EQ(HwdGetRegisterByName(tiny.handle, "AATrg_CCConfig"), 0u);
    EXPECT_EQ(HwdGetRegisterBitRange(tiny.handle, 1), 4);
    EXPECT_EQ(HwdGetRegisterBitRange(plexa.handle, 1), 16);

    // Loaded will unload this handle a second time at scope exit, which depends on repeated
    // unloads being harmless.
    HwdUnloadHwdFile(tiny.handle);
    EXPECT_EQ(HwdGetNrOfRegister(plexa.handle), 143);
    EXPECT_EQ(HwdGetNrOfRegister(tiny.handle), 0);
}

TEST(HwdHandles, ConcurrentLoadsGetDistinctHandles) {
    const std::vector<uint8_t> bytes = buildContainer(tinyDesign(), 256);
    constexpr int kThreads = 4;
    constexpr int kLoads = 50;
    // One vector per thread, so the threads never push into a shared container.
    std::vector<std::vector<uint32_t>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLoads; ++i) {
                const uint32_t h = HwdLoadDesignFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
                // A handle is kept only if it resolves AAImgBusy to 2, so any failed load shrinks
                // the count and fails the size check below.
                if (HwdGetRegisterByName(h, "AAImgBusy") == 2) handles[t].push_back(h);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<uint32_t> all;
    for (const auto& v : handles) all.insert(all.end(), v.begin(), v.end());
    // 4 threads times 50 loads gives 200 working handles.
    ASSERT_EQ(all.size(), size_t{kThreads * kLoads});
    std::sort(all.begin(), all.end());
    // After sorting, any duplicate handle would sit next to its twin; adjacent_find returning end
    // means all 200 are distinct.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    for (uint32_t h : all) HwdUnloadHwdFile(h);
}

}  // namespace
