// Build-time tool: writes the "Plexa" design container to the path given.
// Writes a temporary file beside the target and renames it, so an interrupted
// run never leaves a short container that looks complete.
#include "container.h"

#include <cstdio>
#include <string>

using namespace velmora::design;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.stdhwd\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    const std::vector<uint8_t> bytes = buildContainer(plexaDescription(), kPlexaContainerSize);
    if (bytes.size() != kPlexaContainerSize) {
        std::fprintf(stderr, "plexa_design_gen: the register table does not fit the container\n");
        return 1;
    }

    const std::string temp = target + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        std::perror(temp.c_str());
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::perror(target.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
