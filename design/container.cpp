/*
 * Serialises a register-table design description into the container layout and reads it back.
 * buildContainer validates the description, writes the header and table with the little-endian
 * helpers, fills the payload from a seeded xorshift sequence and seals the checksum last.
 * parseContainer checks magic, version, fixed sizes, exact total length and checksum before
 * decoding any field, then reruns validateDescription so a parsed description obeys the same rules
 * as a built one. Any edit to bytes from offset 12 onward needs sealContainer afterwards, because
 * the checksum covers them.
 */
#include "container.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace velmora::design {
namespace {

using namespace layout;

// The put helpers store the least significant byte first; the get helpers rebuild from the top
// byte down, so bytes 78 56 34 12 read back as 0x12345678.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The bytes are promoted to int before the shift, so the high byte is not lost before the cast.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Both callers ensure size is at least kHeaderSize, so the subtraction below cannot wrap.
uint32_t checksumOf(const uint8_t* data, size_t size) {
    // zlib's length type is 32 bits; walk in chunks so large inputs stay exact.
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* p = data + kOffChecksum + 4;
    size_t left = size - (kOffChecksum + 4);
    while (left > 0) {
        // Each chunk is capped at 1 GiB so it fits zlib's 32-bit length type.
        const uInt n = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<uint32_t>(crc);
}

// A string stored in a fixed field: non-empty and NUL-terminated inside the field.
bool readFixedString(const uint8_t* field, size_t fieldSize, std::string& out) {
    // A field with no NUL would make the string run past the field, and a NUL in the first byte
    // means an empty name; both are refused.
    const void* nul = std::memchr(field, '\0', fieldSize);
    if (nul == nullptr || nul == field) return false;
    out.assign(reinterpret_cast<const char*>(field),
               static_cast<const uint8_t*>(nul) - field);
    return true;
}

// Returns false so a check can both report and reject in a single return statement.
bool fail(std::string* why, const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
}

// Deterministic filler standing for the bitstream: xorshift32 seeded by the design type.
void fillPayload(uint8_t* p, size_t size, int32_t type) {
    // A zero xorshift state stays zero forever, so a type that cancels the constant is forced to
    // 1; each output byte is the state's top byte.
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(type);
    if (state == 0) state = 1;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p[i] = static_cast<uint8_t>(state >> 24);
    }
}

}  // namespace

// For example, ten registers need 64 + 10 * 64 = 704 bytes.
size_t minimumContainerSize(const DesignDescription& description) {
    return kHeaderSize + description.registers.size() * kEntrySize;
}

bool validateDescription(const DesignDescription& d, std::string* why) {
    // The name must leave room for its terminating NUL in the 24-byte field, so at most 23
    // characters; an embedded NUL would cut it short on parse.
    if (d.name.empty() || d.name.size() >= kDesignNameField ||
        d.name.find('\0') != std::string::npos)
        return fail(why, "design name empty or too long");
    // Keeps count times entry size within 32 bits, matching the u32 fields it is stored in.
    if (d.registers.size() > std::numeric_limits<uint32_t>::max() / kEntrySize)
        return fail(why, "too many registers");
    // The views point into d's own names and live only while d is unchanged.
    std::unordered_set<std::string_view> names;
    names.reserve(d.registers.size());
    for (size_t i = 0; i < d.registers.size(); ++i) {
        const RegisterEntry& r = d.registers[i];
        if (r.name.empty() || r.name.size() >= kEntryNameField ||
            r.name.find('\0') != std::string::npos)
            return fail(why, "register name empty or too long");
        if (!names.insert(r.name).second) return fail(why, "duplicate register name");
        // Indexes must run 1, 2, 3 in table order.
        if (r.index != i + 1) return fail(why, "register index out of order");
        if (r.bitWidth < 1 || r.bitWidth > 64) return fail(why, "register width outside 1..64");
        // A shift by 64 is undefined, so 64-bit registers skip this; with width 4, a power-up of
        // 0x1F shifts to 1 and is refused.
        if (r.bitWidth < 64 && (r.powerUp >> r.bitWidth) != 0)
            return fail(why, "power-up value wider than the register");
        if (r.direction > 1) return fail(why, "register direction neither 0 nor 1");
    }
    return true;
}

std::vector<uint8_t> buildContainer(const DesignDescription& d, size_t totalSize) {
    if (!validateDescription(d)) return {};
    const size_t fixed = minimumContainerSize(d);
    // The payload size is stored as u32, so the whole container is bounded by 32 bits too.
    if (totalSize < fixed || totalSize > std::numeric_limits<uint32_t>::max()) return {};

    // Zero-filling terminates every name field and leaves unused bytes at zero.
    std::vector<uint8_t> out(totalSize, 0);
    uint8_t* h = out.data();
    std::memcpy(h, kMagic, sizeof kMagic);
    put32(h + kOffVersion, kFormatVersion);
    put32(h + kOffHeaderSize, kHeaderSize);
    put32(h + kOffEntrySize, kEntrySize);
    put32(h + kOffRegisterCount, static_cast<uint32_t>(d.registers.size()));
    put32(h + kOffPayloadSize, static_cast<uint32_t>(totalSize - fixed));
    put32(h + kOffDesignType, static_cast<uint32_t>(d.type));
    put16(h + kOffVersionMajor, d.versionMajor);
    put16(h + kOffVersionMinor, d.versionMinor);
    std::memcpy(h + kOffDesignName, d.name.data(), d.name.size());

    uint8_t* e = h + kHeaderSize;
    for (const RegisterEntry& r : d.registers) {
        std::memcpy(e + kEntryName, r.name.data(), r.name.size());
        put32(e + kEntryIndex, r.index);
        put32(e + kEntryAddress, r.address);
        put32(e + kEntryBitWidth, r.bitWidth);
        put32(e + kEntryDirection, r.direction);
        put64(e + kEntryPowerUp, r.powerUp);
        e += kEntrySize;
    }
    fillPayload(h + fixed, totalSize - fixed, d.type);
    // Sealing comes last because the checksum covers the table and the payload.
    sealContainer(out.data(), out.size());
    return out;
}

void sealContainer(uint8_t* data, size_t size) {
    if (data == nullptr || size < kHeaderSize) return;
    put32(data + kOffChecksum, checksumOf(data, size));
}

bool parseContainer(const void* data, size_t size, DesignDescription& description) {
    // The header must be complete before any field is read from it.
    if (data == nullptr || size < kHeaderSize) return false;
    const uint8_t* h = static_cast<const uint8_t*>(data);
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return false;
    if (get32(h + kOffVersion) != kFormatVersion) return false;
    if (get32(h + kOffHeaderSize) != kHeaderSize || get32(h + kOffEntrySize) != kEntrySize)
        return false;

    // Sizes first, in 64-bit arithmetic, so the table and payload both lie inside the data.
    const uint64_t count = get32(h + kOffRegisterCount);
    const uint64_t payload = get32(h + kOffPayloadSize);
    // In 64 bits, count * 64 cannot overflow; requiring exact equality means the table and payload
    // fit and nothing trails them.
    if (kHeaderSize + count * kEntrySize + payload != size) return false;
    if (get32(h + kOffChecksum) != checksumOf(h, size)) return false;

    DesignDescription d;
    if (!readFixedString(h + kOffDesignName, kDesignNameField, d.name)) return false;
    d.type = static_cast<int32_t>(get32(h + kOffDesignType));
    d.versionMajor = get16(h + kOffVersionMajor);
    d.versionMinor = get16(h + kOffVersionMinor);

    d.registers.resize(count);
    const uint8_t* e = h + kHeaderSize;
    for (RegisterEntry& r : d.registers) {
        if (!readFixedString(e + kEntryName, kEntryNameField, r.name)) return false;
        r.index = get32(e + kEntryIndex);
        r.address = get32(e + kEntryAddress);
        r.bitWidth = get32(e + kEntryBitWidth);
        r.direction = get32(e + kEntryDirection);
        r.powerUp = get64(e + kEntryPowerUp);
        e += kEntrySize;
    }
    // Re-checks names, index order, widths, power-up values and directions read from the bytes.
    if (!validateDescription(d)) return false;
    // The output is assigned only on success, so a failed parse leaves the caller's description
    // untouched.
    description = std::move(d);
    return true;
}

DesignDescription plexaDescription() {
    struct Row {
        uint32_t index;
        const char* name;
        uint32_t width;
        uint64_t powerUp;
        uint32_t direction;
    };
    // Each PLEXA_REGISTER line of the included table expands to one Row initialiser.
    static constexpr Row rows[] = {
#define PLEXA_REGISTER(index, name, width, powerUp, direction) {index, name, width, powerUp, direction},
#include "plexa_registers.def"
#undef PLEXA_REGISTER
    };

    // Write and read registers each count their addresses from the base, in table order.
    DesignDescription d;
    d.name = "Plexa";
    d.type = kPlexaDesignType;
    d.versionMajor = 1;
    d.versionMinor = 2;
    uint32_t writeSlot = 0;
    uint32_t readSlot = 0;
    for (const Row& row : rows) {
        // Writes and reads keep separate counters: rows write, read, write get 0x8000, 0x8000 and
        // 0x8004; any direction other than 1 counts as read.
        uint32_t& slot = row.direction == 1 ? writeSlot : readSlot;
        d.registers.push_back({row.name, row.index, kRegisterBaseAddress + 4 * slot++, row.width,
                               row.powerUp, row.direction});
    }
    return d;
}

}  // namespace velmora::design
