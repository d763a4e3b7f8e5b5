// __ZEFO_FORCE_EXTERNAL_HWD: the external design file of the installation replaces the embedded
// image, and a missing file falls back to it. The test lays out an installation of its own
// (lib/, bin/, designs/) so it can put a design with an extra register there, or none at all.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "container.h"
#include "velmora.h"
#include "velmora_params.h"

namespace fs = std::filesystem;

namespace {

struct Installation {
  Installation() {
    root = fs::temp_directory_path() / ("velmora-install-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "lib");
    fs::create_directories(root / "bin");
    fs::create_directories(root / "designs");
    fs::copy_file(VELMORA_APPLET_FILE, root / "lib" / "libVelmora.so");
    // Every platform library beside the board's: the applet needs some of them at load time.
    for (const auto& entry : fs::directory_iterator(fs::path(VELMORA_ZEFO_FILE).parent_path()))
      if (entry.path().extension() == ".so") fs::copy_file(entry.path(), root / "bin" / entry.path().filename());
    // The board library of this installation, not the one of the build tree.
    zefo = dlopen((root / "bin" / "libzefo_hw.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    applet = dlopen((root / "lib" / "libVelmora.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~Installation() { fs::remove_all(root); }

  template <class F>
  F sym(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
  }

  // A Plexa design with one register more: "AACamSelect", which the embedded design lacks.
  void writeExternalDesign() {
    velmora::design::DesignDescription d = velmora::design::plexaDescription();
    velmora::design::RegisterEntry extra = d.registers[0];
    extra.name = "AACamSelect";
    extra.bitWidth = 2;
    extra.powerUp = 0;
    extra.direction = 1;
    extra.index = static_cast<uint32_t>(d.registers.size()) + 1;
    d.registers.push_back(extra);
    const auto bytes = velmora::design::buildContainer(d, 1364864);
    std::ofstream(root / "designs" / "Plexa.stdhwd", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Opens the applet on board 0, sets FG_PORT to 1 and reports whether "AACamSelect" took it.
  bool externalDesignUsed() {
    auto open = sym<int (*)(unsigned, uint32_t*)>(zefo, "ZefoOpenBoard");
    auto close = sym<int (*)(uint32_t)>(zefo, "ZefoCloseBoard");
    auto readReg = sym<int (*)(uint32_t, const char*, uint64_t*)>(zefo, "ZefoSimReadRegister");
    auto entry = sym<Std_entry_t>(applet, "Std_entry");
    auto setParam = sym<Fg_setParameterWithType_t>(applet, "Fg_setParameterWithType");
    auto freeGrabber = sym<Fg_FreeGrabber_t>(applet, "Fg_FreeGrabber");
    uint32_t board = 0;
    EXPECT_EQ(open(0, &board), 0);
    int err = -1;
    Fg_Struct fg{entry(board, &err, 0)};
    EXPECT_NE(fg.appletHandle, nullptr);
    EXPECT_EQ(err, 0);
    const int32_t one = 1;
    EXPECT_EQ(setParam(&fg, FG_PORT, &one, 0, 1), 0);
    uint64_t value = 0;
    const bool present = readReg(board, "AACamSelect", &value) == 0;
    if (present) {
      EXPECT_EQ(value, 1u);
    }
    freeGrabber(&fg);
    close(board);
    return present;
  }

  fs::path root;
  void* zefo = nullptr;
  void* applet = nullptr;
};

TEST(ExternalDesign, SelectedByTheVariableEvenWhenEmptyAndMissingFileFallsBack) {
  Installation inst;
  ASSERT_NE(inst.zefo, nullptr) << dlerror();
  ASSERT_NE(inst.applet, nullptr) << dlerror();
  inst.writeExternalDesign();

  unsetenv("__ZEFO_FORCE_EXTERNAL_HWD");
  EXPECT_FALSE(inst.externalDesignUsed()) << "without the variable the embedded design loads";

  setenv("__ZEFO_FORCE_EXTERNAL_HWD", "", 1);
  EXPECT_TRUE(inst.externalDesignUsed()) << "an empty value still selects the external file";

  fs::remove(inst.root / "designs" / "Plexa.stdhwd");
  EXPECT_FALSE(inst.externalDesignUsed()) << "a missing file falls back to the embedded design";
  unsetenv("__ZEFO_FORCE_EXTERNAL_HWD");
}

}  // namespace
