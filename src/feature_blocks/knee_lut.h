// RSKneeLut / PSKneeLut: the per-port knee lookup table (1024 linear segments from the 16-bit
// internal pixel to the output value) and the point operations applied to its base curves.
#pragma once

#include <cstdint>
#include <vector>

#include "feature_blocks/lut_file.h"
#include "parameters/rs_master.h"
#include "parameters/table_section.h"

class RSKneeLut : public RSMaster {
 public:
  static constexpr int kPoints = 1025;
  static constexpr int kChannels = 3;

  explicit RSKneeLut(Fg_StdMaster* master);

  void resetDefaults() override;
  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

  // The point operations of one port, as the conversion reads them.
  struct Processing {
    double offset = 0.0;
    double gain = 1.0;
    double gamma = 1.0;
    int32_t invert = 0;
    bool colour = false;
    double colourFactor = 1.0;
  };
  // Base curve -> hardware table; false (table untouched) unless the curve has 1025 points.
  static bool convert(const std::vector<double>& base, const Processing& processing,
                      int pixelDepth, int format, int32_t (&table)[kPoints]);

 protected:
  struct Curve {
    std::vector<double> values;  // empty: no curve
    uint32_t channel = 0;
    int32_t kind = 0;
    uint8_t flag = 0;
  };

  bool isColour(unsigned int port) const;
  int channelCount(unsigned int port) const { return isColour(port) ? kChannels : 1; }
  void recomputeChannel(unsigned int port, unsigned int channel);
  void writeTable(unsigned int port);

  uint32_t addrReg[2] = {};
  uint32_t startReg[2] = {};
  uint32_t endReg[2] = {};
  uint32_t writeReg[2] = {};
  Curve baseCurve[2][kChannels];
  int32_t hardwareLut[2][kChannels][kPoints] = {};
  char lutFileName[2][512] = {};
  double offset[2] = {};
  double gain[2] = {};
  double gamma[2] = {};
  int32_t invert[2] = {};
  double redFactor[2] = {};
  double greenFactor[2] = {};
  double blueFactor[2] = {};
};

class PSKneeLut : public TableSection<RSKneeLut> {
 public:
  explicit PSKneeLut(Fg_StdMaster* master);

  int getParameter(int paramId, void* value, unsigned int port) override;
  int setParameter(int paramId, const void* value, unsigned int port) override;
  int checkParameter(int paramId, const void* value, unsigned int port) override;
  int saveParameter(unsigned int port, int paramId, const char* keyName, FILE* file) override;
  int loadParameter(unsigned int port, int paramId, const char* keyName,
                    const Fg_ConfigFileParser& parser) override;
  const char* documentationPath(int paramId) override;

 protected:
  void* cacheOf(int paramId, unsigned int port) override;
  int attrBOf(const ParamSpec& s, unsigned int port) const override;
  int describeLimitsOf(const ParamSpec& s, unsigned int port, bool apply) override;

 private:
  int fileAction(unsigned int port, int32_t action);
  void storeCurve(unsigned int port, unsigned int channel, std::vector<double>&& values);

  LutFile lutFile;
};
