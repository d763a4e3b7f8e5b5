/*
 * Tests the design container. buildContainer lays out a DesignDescription as a header, fixed-size
 * register entries, and a payload filling the rest of the requested size. parseContainer checks
 * and reads it back. sealContainer recomputes the checksum after bytes change. The tests cover
 * round trips, the rules that make building refuse a description (shared with
 * validateDescription), and corrupted containers that parsing must refuse without touching its
 * output.
 */
#include "container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace velmora::design;
namespace L = velmora::design::layout;

namespace {

// Three registers with indices 1 to 3, in order. Ctrl's power-up 0xA5 fits its 8 bits. Wide is the
// 64-bit edge, with an all-ones power-up. Status shares Ctrl's address 0x8000, which the format
// allows.
DesignDescription smallDesign() {
    DesignDescription d;
    d.name = "Tiny";
    d.type = 77;
    d.versionMajor = 3;
    d.versionMinor = 4;
    d.registers = {
        {"Ctrl", 1, 0x8000, 8, 0xA5, 1},
        {"Wide", 2, 0x8004, 64, ~uint64_t{0}, 1},
        {"Status", 3, 0x8000, 1, 0, 0},
    };
    return d;
}

// Compares field by field, so a failure names the field and register that differ.
void expectSame(const DesignDescription& a, const DesignDescription& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.versionMajor, b.versionMajor);
    EXPECT_EQ(a.versionMinor, b.versionMinor);
    ASSERT_EQ(a.registers.size(), b.registers.size());
    for (size_t i = 0; i < a.registers.size(); ++i) {
        const RegisterEntry& x = a.registers[i];
        const RegisterEntry& y = b.registers[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.index, y.index);
        EXPECT_EQ(x.address, y.address);
        EXPECT_EQ(x.bitWidth, y.bitWidth);
        EXPECT_EQ(x.powerUp, y.powerUp);
        EXPECT_EQ(x.direction, y.direction);
    }
}

// Writes v little-endian at off, least significant byte first, for patching header or entry fields
// in place.
void put32(std::vector<uint8_t>& c, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) c[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Byte offset of entry i, counted from 0: entries follow the header back to back.
size_t entry(size_t i) { return L::kHeaderSize + i * L::kEntrySize; }

// Builds at the minimum size, one byte more, and 4096. Each must have exactly the requested length
// and parse back to the same description. Two builds of the same design are byte-identical, so no
// padding byte is left unset.
TEST(Container, RoundTripsAndFillsToTheRequestedSize) {
    const DesignDescription d = smallDesign();
    for (size_t size : {minimumContainerSize(d), minimumContainerSize(d) + 1, size_t{4096}}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> c = buildContainer(d, size);
        ASSERT_EQ(c.size(), size);
        DesignDescription parsed;
        ASSERT_TRUE(parseContainer(c.data(), c.size(), parsed));
        expectSame(parsed, d);
    }
    EXPECT_EQ(buildContainer(d, 4096), buildContainer(d, 4096));
}

TEST(Container, BuildRefusesWhatCannotBeParsed) {
    struct Case {
        const char* what;
        std::function<void(DesignDescription&)> change;
    };
    // Each rule breaks the format in one way. A name must leave room for its NUL, so a name
    // exactly as long as its field is refused. Names must be unique and non-empty. Indices must
    // run in order. Widths run from 1 to 64. The power-up value must fit the width (0x100 needs 9
    // bits). Direction is 0 or 1.
    const Case cases[] = {
        {"empty design name", [](auto& d) { d.name.clear(); }},
        {"design name too long", [](auto& d) { d.name = std::string(L::kDesignNameField, 'x'); }},
        {"empty register name", [](auto& d) { d.registers[0].name.clear(); }},
        {"register name fills its field", [](auto& d) { d.registers[0].name = std::string(L::kEntryNameField, 'r'); }},
        {"duplicate name", [](auto& d) { d.registers[2].name = "Ctrl"; }},
        {"index out of order", [](auto& d) { std::swap(d.registers[0].index, d.registers[1].index); }},
        {"zero width", [](auto& d) { d.registers[0].bitWidth = 0; }},
        {"width 65", [](auto& d) { d.registers[1].bitWidth = 65; }},
        {"power-up wider than width", [](auto& d) { d.registers[0].powerUp = 0x100; }},
        {"direction 2", [](auto& d) { d.registers[2].direction = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DesignDescription d = smallDesign();
        c.change(d);
        EXPECT_FALSE(validateDescription(d));
        EXPECT_TRUE(buildContainer(d, 4096).empty());
    }
    const DesignDescription d = smallDesign();
    // One byte short of the minimum size is refused as well, rather than truncated.
    EXPECT_TRUE(buildContainer(d, minimumContainerSize(d) - 1).empty());
}

// Zero registers with 100 bytes in all still round-trips, with an empty table.
TEST(Container, EmptyTableIsAllowed) {
    DesignDescription d = smallDesign();
    d.registers.clear();
    const std::vector<uint8_t> c = buildContainer(d, 100);
    DesignDescription parsed;
    ASSERT_TRUE(parseContainer(c.data(), c.size(), parsed));
    EXPECT_TRUE(parsed.registers.empty());
}

// Each corruption is applied to a valid container; `reseal` recomputes the
// checksum so the check behind it is the one that must catch the fault.
TEST(Container, ParseRejectsMalformedContainers) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        bool reseal;
    };
    // reseal marks faults the checksum would otherwise catch first. Unsealed, a flipped table or
    // payload byte shows that the checksum covers both, and a container one byte short or long
    // shows that the size must match exactly. Count 4 with the payload unchanged overruns the
    // table into the payload. The same count with a matching payload size is still refused by the
    // entry checks. A power-up of 0x1A5 needs 9 bits, one more than Ctrl has.
    const Case cases[] = {
        {"bad magic", [](auto& c) { c[0] ^= 0xFF; }, true},
        {"unknown format version", [](auto& c) { put32(c, L::kOffVersion, 2); }, true},
        {"other entry size", [](auto& c) { put32(c, L::kOffEntrySize, 32); }, true},
        {"empty", [](auto& c) { c.clear(); }, false},
        {"truncated inside the header", [](auto& c) { c.resize(L::kOffChecksum + 2); }, false},
        {"header only", [](auto& c) { c.resize(L::kHeaderSize); }, false},
        {"truncated inside the table", [](auto& c) { c.resize(entry(1) + 20); }, false},
        {"truncated by one byte", [](auto& c) { c.pop_back(); }, false},
        {"one byte too many", [](auto& c) { c.push_back(0); }, false},
        {"flipped payload byte", [](auto& c) { c[c.size() - 1] ^= 0x01; }, false},
        {"flipped table byte", [](auto& c) { c[entry(0) + L::kEntryAddress] ^= 0x10; }, false},
        {"register count one larger", [](auto& c) { put32(c, L::kOffRegisterCount, 4); }, true},
        {"register count huge", [](auto& c) { put32(c, L::kOffRegisterCount, 0xFFFFFFFF); }, true},
        {"payload size huge", [](auto& c) { put32(c, L::kOffPayloadSize, 0xFFFFFFFF); }, true},
        {"count and payload shifted together",
         [](auto& c) {
             put32(c, L::kOffRegisterCount, 4);
             // The payload size is cut to the bytes after four entries, so the header sizes agree
             // with the container's length.
             put32(c, L::kOffPayloadSize, static_cast<uint32_t>(c.size() - entry(4)));
         },
         true},
        {"design name without NUL",
         [](auto& c) { std::memset(&c[L::kOffDesignName], 'n', L::kDesignNameField); }, true},
        {"register name without NUL",
         [](auto& c) { std::memset(&c[entry(2)], 'r', L::kEntryNameField); }, true},
        {"empty register name", [](auto& c) { c[entry(1)] = 0; }, true},
        {"duplicate register name", [](auto& c) { std::memcpy(&c[entry(2)], "Ctrl", 5); }, true},
        {"zero width", [](auto& c) { put32(c, entry(0) + L::kEntryBitWidth, 0); }, true},
        {"width 65", [](auto& c) { put32(c, entry(1) + L::kEntryBitWidth, 65); }, true},
        {"power-up wider than width", [](auto& c) { put32(c, entry(0) + L::kEntryPowerUp, 0x1A5); }, true},
        {"index out of order", [](auto& c) { put32(c, entry(1) + L::kEntryIndex, 3); }, true},
        {"index starting at 0", [](auto& c) { put32(c, entry(0) + L::kEntryIndex, 0); }, true},
        {"direction 2", [](auto& c) { put32(c, entry(2) + L::kEntryDirection, 2); }, true},
    };
    const DesignDescription d = smallDesign();
    // Every corruption starts from the same valid container of 512 bytes.
    const std::vector<uint8_t> good = buildContainer(d, 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.corrupt(bad);
        if (c.reseal) sealContainer(bad.data(), bad.size());
        // An exact-size copy lets the sanitizer see any read past the end.
        const std::vector<uint8_t> exact(bad.begin(), bad.end());
        // The output is prefilled with a sentinel name, so the test can check that a failed parse
        // leaves it as it was.
        DesignDescription parsed = smallDesign();
        parsed.name = "untouched";
        EXPECT_FALSE(parseContainer(exact.data(), exact.size(), parsed));
        EXPECT_EQ(parsed.name, "untouched");
    }
    DesignDescription parsed;
    // A null buffer is refused even with a non-zero size.
    EXPECT_FALSE(parseContainer(nullptr, 512, parsed));
}

}  // namespace
