/*
 * Checks the Plexa design description against its register table and against the container file
 * generated from it. A fixture builds the description once for each test through
 * plexaDescription(). The table tests check the header, the register count, the direction of each
 * register, the power-up values and the addresses. The file test reads the generated container,
 * compares it byte for byte with a freshly built one and parses it back.
 */
#include "container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

using namespace velmora::design;

namespace {

// One expected row of the register table. The index is 1-based, so the row with index i is found
// at registers[i - 1].
struct Expected {
    uint32_t index;
    const char* name;
    uint32_t width;
    uint64_t powerUp;
    uint32_t direction;
    uint32_t address;
};

// First and last, the write/read boundary, every register with a non-zero
// power-up, and a few the sections lean on.
const Expected kSpotChecks[] = {
    {1, "AATrg_CCConfig", 16, 0xCCCC, 1, 0x8000},
    {2, "AATrg_ImgSwSet", 1, 0, 1, 0x8004},
    {13, "AATrgArea_FlashsTillStop", 20, 0, 1, 0x8030},
    {16, "AAEnable_ProgFlashDuration", 1, 0x1, 1, 0x803C},
    {25, "AATrgArea_HdLow", 8, 0x3F, 1, 0x8060},
    {30, "AATrgLine_LineTrgDownscaleInit", 8, 0x1, 1, 0x8074},
    {31, "AATrgLine_LineTrgDownscale", 8, 0x1, 1, 0x8078},
    {37, "AATrgLine_ExSyncHigh", 18, 0, 1, 0x8090},
    {39, "ABTrg_CCConfig", 16, 0xCCCC, 1, 0x8098},
    {51, "AATrgArea_MasterSyncA", 1, 0, 1, 0x80C8},
    {55, "ABEnable_ProgFlashDuration", 1, 0x1, 1, 0x80D8},
    {64, "ABTrgArea_HdLow", 8, 0x3F, 1, 0x80FC},
    {67, "ABTrgLine_TrgMasterSync", 1, 0, 1, 0x8108},
    {70, "ABTrgLine_LineTrgDownscaleInit", 8, 0x1, 1, 0x8114},
    {71, "ABTrgLine_LineTrgDownscale", 8, 0x1, 1, 0x8118},
    {95, "AAAreaWidth", 12, 0, 1, 0x8178},
    {102, "AACoefData", 16, 0, 1, 0x8194},
    {115, "ABPixelOrder", 8, 0xE4, 1, 0x81C8},
    {120, "AAPixelOrder", 8, 0xE4, 1, 0x81DC},
    {128, "BBCamPortLineCam", 1, 0, 1, 0x81FC},
    {132, "BACamPortConfig", 2, 0, 1, 0x820C},
    {136, "AAReset", 1, 0, 1, 0x821C},
    {137, "AATrgArea_SwTrgQueueFillLevel", 16, 0, 0, 0x8000},
    {138, "AATrg_ImgBusy", 1, 0, 0, 0x8004},
    {141, "ABBufferStatus", 32, 0, 0, 0x8010},
    {143, "AATrg_DigitalIn", 8, 0, 0, 0x8018},
};

class PlexaTable : public ::testing::Test {
protected:
    // Built anew for every test, so no test sees what another one changed.
    const DesignDescription plexa = plexaDescription();
};

TEST_F(PlexaTable, HeaderAndShape) {
    EXPECT_EQ(plexa.name, "Plexa");
    EXPECT_EQ(plexa.type, 2628);
    ASSERT_EQ(plexa.registers.size(), 143u);
    std::string why;
    EXPECT_TRUE(validateDescription(plexa, &why)) << why;
    // Indices 1 to 136 are writable (direction 1) and 137 to 143 are read-only (direction 0); the
    // spot checks use the same split.
    for (const RegisterEntry& r : plexa.registers)
        EXPECT_EQ(r.direction, r.index <= 136 ? 1u : 0u) << r.name;
}

TEST_F(PlexaTable, SpotChecks) {
    for (const Expected& e : kSpotChecks) {
        SCOPED_TRACE(e.name);
        const RegisterEntry& r = plexa.registers.at(e.index - 1);
        EXPECT_EQ(r.index, e.index);
        EXPECT_EQ(r.name, e.name);
        EXPECT_EQ(r.bitWidth, e.width);
        EXPECT_EQ(r.powerUp, e.powerUp);
        EXPECT_EQ(r.direction, e.direction);
        EXPECT_EQ(r.address, e.address);
    }
}

TEST_F(PlexaTable, OnlyTheListedRegistersPowerUpNonZero) {
    int nonZero = 0;
    // Each comparison adds 0 or 1. The total must equal the twelve rows with a non-zero power-up
    // in kSpotChecks: indices 1, 16, 25, 30, 31, 39, 55, 64, 70, 71, 115 and 120.
    for (const RegisterEntry& r : plexa.registers) nonZero += r.powerUp != 0;
    EXPECT_EQ(nonZero, 12);
}

TEST_F(PlexaTable, AddressesFollowTheTwoAddressSpaces) {
    for (const RegisterEntry& r : plexa.registers) {
        // Each address space starts at 0x8000 with a stride of 4 bytes. Writable index 95 gives
        // 0x8000 + 4 * 94 = 0x8178, and read-only index 141 gives 0x8000 + 4 * 4 = 0x8010.
        const uint32_t expected = r.index <= 136 ? 0x8000 + 4 * (r.index - 1) : 0x8000 + 4 * (r.index - 137);
        EXPECT_EQ(r.address, expected) << r.name;
    }
}

TEST(PlexaDesignFile, IsTheGeneratedContainerOfExactSize) {
    std::ifstream in(std::string(VELMORA_DESIGN_DIR) + "/Plexa.stdhwd", std::ios::binary);
    ASSERT_TRUE(in) << "design file not generated";
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The size is checked apart from the full comparison, so a size mismatch is reported on its
    // own rather than lost in a byte diff.
    EXPECT_EQ(file.size(), 1364864u);
    EXPECT_EQ(file, buildContainer(plexaDescription(), kPlexaContainerSize));

    DesignDescription parsed;
    // ASSERT stops the test here if parsing fails, so the checks below never read an unfilled
    // description.
    ASSERT_TRUE(parseContainer(file.data(), file.size(), parsed));
    EXPECT_EQ(parsed.name, "Plexa");
    EXPECT_EQ(parsed.registers.size(), 143u);
}

}  // namespace
