// Design container (.stdhwd): a fixed header, the register table and an opaque
// payload that stands for the bitstream. All integers are little-endian.
//
//   header (64 bytes)
//     0  magic "VLMDSGN\0"
//     8  u32 checksum: CRC-32 of every byte from offset 12 to the end
//    12  u32 format version (1)
//    16  u32 header size (64)
//    20  u32 register entry size (64)
//    24  u32 register count
//    28  u32 payload size
//    32  u32 design type
//    36  u16 design major version, u16 design minor version
//    40  char[24] design name, NUL-terminated
//   register table: count entries of 64 bytes
//     0  char[40] name, NUL-terminated
//    40  u32 index, u32 address, u32 bit width, u32 direction, u64 power-up value
//   payload: payload-size bytes
#ifndef VELMORA_DESIGN_CONTAINER_H
#define VELMORA_DESIGN_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::design {

struct RegisterEntry {
    std::string name;
    uint32_t index = 0;      // 1..count, table order
    uint32_t address = 0;
    uint32_t bitWidth = 0;   // 1..64; the bit range always starts at bit 0
    uint64_t powerUp = 0;
    uint32_t direction = 0;  // 1 = write register, 0 = read register
};

struct DesignDescription {
    std::string name;
    int32_t type = 0;
    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    std::vector<RegisterEntry> registers;
};

namespace layout {
inline constexpr char kMagic[8] = {'V', 'L', 'M', 'D', 'S', 'G', 'N', '\0'};
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr size_t kHeaderSize = 64;
inline constexpr size_t kEntrySize = 64;

inline constexpr size_t kOffChecksum = 8;
inline constexpr size_t kOffVersion = 12;
inline constexpr size_t kOffHeaderSize = 16;
inline constexpr size_t kOffEntrySize = 20;
inline constexpr size_t kOffRegisterCount = 24;
inline constexpr size_t kOffPayloadSize = 28;
inline constexpr size_t kOffDesignType = 32;
inline constexpr size_t kOffVersionMajor = 36;
inline constexpr size_t kOffVersionMinor = 38;
inline constexpr size_t kOffDesignName = 40;
inline constexpr size_t kDesignNameField = 24;

// Offsets inside one register entry.
inline constexpr size_t kEntryName = 0;
inline constexpr size_t kEntryNameField = 40;
inline constexpr size_t kEntryIndex = 40;
inline constexpr size_t kEntryAddress = 44;
inline constexpr size_t kEntryBitWidth = 48;
inline constexpr size_t kEntryDirection = 52;
inline constexpr size_t kEntryPowerUp = 56;
}  // namespace layout

inline constexpr int32_t kPlexaDesignType = 2628;
inline constexpr size_t kPlexaContainerSize = 1364864;
inline constexpr uint32_t kRegisterBaseAddress = 0x8000;

// Smallest container that holds the description (header and table, empty payload).
size_t minimumContainerSize(const DesignDescription& description);

// Checks a description against the rules parseContainer enforces. On failure,
// `why` (when given) receives a short reason.
bool validateDescription(const DesignDescription& description, std::string* why = nullptr);

// Serialises the description and pads it with a deterministic payload to exactly
// totalSize bytes. Returns an empty vector when the description is invalid or
// does not fit in totalSize.
std::vector<uint8_t> buildContainer(const DesignDescription& description, size_t totalSize);

// Validates a whole container and fills `description`. Returns false for
// anything malformed; never reads outside [data, data + size).
bool parseContainer(const void* data, size_t size, DesignDescription& description);

// Recomputes and stores the checksum of a container of at least the header size.
// Lets tools (and tests) patch a container and keep it consistent.
void sealContainer(uint8_t* data, size_t size);

// The register table of the design "Plexa".
DesignDescription plexaDescription();

}  // namespace velmora::design

#endif
