// One load of a configuration file for every host front end: the skipped values on success,
// and a failure that names its cause, or the port and the parameters a running DMA holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "velmora_errors.h"
#include "velmora_host/configuration.h"
#include "velmora_host/errors.h"

namespace {

using velmora::host::HostError;
using velmora::host::loadConfiguration;

// A file as the applet writes it, cut to the header and the given port lines.
std::string configText(const std::string& portA, const std::string& portB = {}) {
  return "[Kamerasektion]\n\nConfigFileVersion=2.0;\nHersteller='Vozirod-OzevazAzad';\n"
         "Typ='Velmora';\nVersion='1.2';\nLoadAppletId=172032064;\nAktivePort=0;\n\n[Port A]\n" +
         portA + "\n[Port B]\n" + portB;
}

class LoadConfiguration : public FileAppletTest {
 protected:
  void TearDown() override {
    for (unsigned ch : {0u, 1u})
      if (memory[ch]) x().Fg_stopAcquireEx(fg, ch, memory[ch]->handle);
    for (auto& m : memory) m.reset();
    FileAppletTest::TearDown();
  }
  void acquire(unsigned ch) {
    memory[ch] = std::make_unique<DmaMemory>(board, size_t{1} << 20, 2);
    ASSERT_EQ(x().Fg_AcquireEx(fg, ch, 0, ACQ_STANDARD, memory[ch]->handle), 0);
  }
  // The failure of a load, as code and message; code 0 when it did not fail.
  std::pair<int, std::string> failure(const std::string& file) {
    try {
      loadConfiguration(*applet, file);
    } catch (const HostError& e) {
      return {e.code(), e.what()};
    }
    return {0, ""};
  }
  std::unique_ptr<DmaMemory> memory[2];
};

TEST_F(LoadConfiguration, ReturnsTheSkippedValuesAndAppliesTheRest) {
  write(path("cam.mcf"), configText("FG_WIDTH=-8;\nFG_HEIGHT=16;\n"));
  EXPECT_EQ(loadConfiguration(*applet, path("cam.mcf")),
            std::vector<std::string>{"Port A FG_WIDTH=-8"});
  EXPECT_EQ(get(FG_WIDTH), 1024);
  EXPECT_EQ(get(FG_HEIGHT), 16);
  write(path("clean.mcf"), configText("FG_WIDTH=512;\n"));
  EXPECT_TRUE(loadConfiguration(*applet, path("clean.mcf")).empty());
  EXPECT_EQ(get(FG_WIDTH), 512);
}

TEST_F(LoadConfiguration, NamesThePortAndTheParametersARunningDmaHolds) {
  struct Case {
    const char* what;
    std::vector<unsigned> acquiring;
    std::string portA, portB;
    const char* message;  // after "cannot load <file> "; empty: the load succeeds
  } cases[] = {
      {"port A, two values", {0}, "FG_WIDTH=512;\nFG_HEIGHT=16;\nFG_KNEE_LUT_GAMMA=2;\n", "",
       "while port A acquires: FG_WIDTH, FG_HEIGHT may not change during acquisition"},
      // Port A names its height: a key a section lacks is taken from the next one.
      {"port B, one value", {0, 1}, "FG_HEIGHT=1024;\n", "FG_HEIGHT=8;\n",
       "while port B acquires: FG_HEIGHT may not change during acquisition"},
      {"both ports", {0, 1}, "FG_WIDTH=512;\n", "FG_WIDTH=256;\n",
       "while ports A and B acquire: FG_WIDTH (port A), FG_WIDTH (port B) may not change during "
       "acquisition"},
      {"only values writable while acquiring", {0}, "FG_KNEE_LUT_GAMMA=2;\nFG_WIDTH=1024;\n", "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    write(path("cam.mcf"), configText(c.portA, c.portB));
    for (unsigned ch : c.acquiring) acquire(ch);
    const auto [code, message] = failure(path("cam.mcf"));
    if (*c.message) {
      EXPECT_EQ(code, ERR_ACQUISITION_ACTIVE);
      EXPECT_EQ(message, "cannot load " + path("cam.mcf") + " " + c.message);
      EXPECT_EQ(getDouble(FG_KNEE_LUT_GAMMA), 1.0) << "nothing applied";
    } else {
      EXPECT_EQ(code, 0) << message;
      EXPECT_EQ(getDouble(FG_KNEE_LUT_GAMMA), 2.0);
    }
    EXPECT_EQ(get(FG_WIDTH, 0), 1024);
    EXPECT_EQ(get(FG_HEIGHT, 1), 1024);
    for (unsigned ch : c.acquiring) {
      x().Fg_stopAcquireEx(fg, ch, memory[ch]->handle);
      memory[ch].reset();
    }
  }
}

TEST_F(LoadConfiguration, OtherFailuresNameTheFilesCause) {
  write(path("other.mcf"), "[Kamerasektion]\nHersteller='Other';\nTyp='Velmora';\n");
  struct Case {
    std::string file;
    const char* cause;
  } cases[] = {
      {path("missing.mcf"), "no such file"},
      {path("cam.txt"), "the name must contain \".mcf\""},
      {path("other.mcf"), "not a configuration file of this applet (Hersteller 'Other'"},
  };
  for (const Case& c : cases) {
    const auto [code, message] = failure(c.file);
    EXPECT_EQ(code, ERR_CONFIG_FILE) << c.file;
    EXPECT_THAT(message, ::testing::StartsWith("cannot load " + c.file + ": " + c.cause));
    EXPECT_THAT(message, ::testing::HasSubstr("(-5000 ERR_CONFIG_FILE"));
  }
}

}  // namespace
