// Design runtime: keeps the loaded designs and answers their register-table
// queries. Register handles are register indexes (1..count), so the width query
// gives the same answer for a handle or an index.
#include "hwdrt.h"

#include "container.h"
#include "velmora_os/os.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using velmora::design::DesignDescription;
using velmora::design::RegisterEntry;

struct Design {
    DesignDescription description;
    std::unordered_map<std::string, uint32_t> indexByName;
};

// Far above any real design file; stops a wrong path from pulling a huge file into memory.
constexpr size_t kMaxContainerFile = size_t{256} << 20;

struct Registry {
    std::mutex mutex;
    std::map<uint32_t, std::unique_ptr<Design>> designs;
    uint32_t lastHandle = 0;
};

// Never destroyed: a host that frees its boards from its own static destructors
// still finds the runtime intact.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

uint32_t addDesign(DesignDescription&& description) {
    auto design = std::make_unique<Design>();
    design->description = std::move(description);
    for (const RegisterEntry& r : design->description.registers) design->indexByName.emplace(r.name, r.index);

    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // Handles are never 0 and never reused while the old one is still loaded.
    do {
        ++reg.lastHandle;
    } while (reg.lastHandle == 0 || reg.designs.count(reg.lastHandle) != 0);
    reg.designs.emplace(reg.lastHandle, std::move(design));
    return reg.lastHandle;
}

// Caller holds the registry's mutex.
const Design* findDesign(uint32_t handle) {
    auto& designs = registry().designs;
    auto it = designs.find(handle);
    return it == designs.end() ? nullptr : it->second.get();
}

// Caller holds the registry's mutex.
const RegisterEntry* findRegister(uint32_t designHandle, int64_t index) {
    const Design* d = findDesign(designHandle);
    if (d == nullptr || index < 1 || index > static_cast<int64_t>(d->description.registers.size()))
        return nullptr;
    return &d->description.registers[static_cast<size_t>(index - 1)];
}

// <directory of this library>/../designs
std::string installedDesignDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&HwdLoadHwdFileWithType), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return dir + "/../designs";
}

}  // namespace

extern "C" {

// flags: accepted for the caller's sake; this runtime has no load options.
// Nothing thrown may cross into the C caller: a failed allocation is a failed load (0).
uint32_t HwdLoadHwdFileWithType(const char* fileName, int boardType, int /*flags*/) try {
    if (fileName == nullptr || fileName[0] == '\0') return 0;
    std::string path = fileName;
    if (path.find('/') == std::string::npos) {
        const std::string dir = installedDesignDir();
        if (dir.empty()) return 0;
        path = dir + "/" + path;
    }
    std::vector<uint8_t> bytes;
    if (!velmora::os::readRegularFile(path.c_str(), kMaxContainerFile, bytes)) return 0;
    DesignDescription description;
    if (!velmora::design::parseContainer(bytes.data(), bytes.size(), description)) return 0;
    if (description.type != boardType) return 0;
    return addDesign(std::move(description));
} catch (...) {
    return 0;
}

uint32_t HwdLoadDesignFromBuffer(const void* buffer, uint32_t length, int /*flags*/) try {
    if (buffer == nullptr) return 0;
    // Parse a private copy: the caller's memory may change under us.
    const auto* begin = static_cast<const uint8_t*>(buffer);
    const std::vector<uint8_t> bytes(begin, begin + length);
    DesignDescription description;
    if (!velmora::design::parseContainer(bytes.data(), bytes.size(), description)) return 0;
    return addDesign(std::move(description));
} catch (...) {
    return 0;
}

void HwdUnloadHwdFile(uint32_t designHandle) {
    std::unique_ptr<Design> doomed;
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.designs.find(designHandle);
        if (it == reg.designs.end()) return;
        doomed = std::move(it->second);
        reg.designs.erase(it);
    }
}

uint32_t HwdGetRegisterByName(uint32_t designHandle, const char* name) {
    if (name == nullptr) return 0;
    std::lock_guard<std::mutex> lock(registry().mutex);
    const Design* d = findDesign(designHandle);
    if (d == nullptr) return 0;
    auto it = d->indexByName.find(name);
    return it == d->indexByName.end() ? 0 : it->second;
}

int HwdGetRegisterBitRange(uint32_t designHandle, uint32_t registerHandle) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const RegisterEntry* r = findRegister(designHandle, registerHandle);
    return r == nullptr ? 0 : static_cast<int>(r->bitWidth);
}

// An unknown design counts as one without registers, so loops over 1..count do nothing.
int HwdGetNrOfRegister(uint32_t designHandle) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const Design* d = findDesign(designHandle);
    return d == nullptr ? 0 : static_cast<int>(d->description.registers.size());
}

// The name stays valid until the design is unloaded.
const char* HwdGetRegisterName(uint32_t designHandle, int index) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const RegisterEntry* r = findRegister(designHandle, index);
    return r == nullptr ? nullptr : r->name.c_str();
}

int HwdGetRegisterDirection(uint32_t designHandle, int index) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const RegisterEntry* r = findRegister(designHandle, index);
    return r == nullptr ? -1 : static_cast<int>(r->direction);
}

int HwdGetRegisterPowerUp(uint32_t designHandle, int index, uint64_t* value) {
    if (value == nullptr) return -1;
    std::lock_guard<std::mutex> lock(registry().mutex);
    const RegisterEntry* r = findRegister(designHandle, index);
    if (r == nullptr) return -1;
    *value = r->powerUp;
    return 0;
}

int HwdGetRegisterAddress(uint32_t designHandle, int index, uint32_t* address) {
    if (address == nullptr) return -1;
    std::lock_guard<std::mutex> lock(registry().mutex);
    const RegisterEntry* r = findRegister(designHandle, index);
    if (r == nullptr) return -1;
    *address = r->address;
    return 0;
}

const char* HwdGetDesignName(uint32_t designHandle) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const Design* d = findDesign(designHandle);
    return d == nullptr ? nullptr : d->description.name.c_str();
}

int HwdGetDesignType(uint32_t designHandle) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const Design* d = findDesign(designHandle);
    return d == nullptr ? -1 : d->description.type;
}

}  // extern "C"
