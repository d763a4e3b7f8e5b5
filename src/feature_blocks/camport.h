// RSCamPort / PSCamPort: how the CameraLink signals of each port are read and what pixel
// format leaves the port.
#pragma once

#include <cstdint>

#include "parameters/rs_master.h"
#include "parameters/table_section.h"

class RSCamPort : public RSMaster {
 public:
  explicit RSCamPort(Fg_StdMaster* master);

  void resetDefaults() override;
  int writeParameter(unsigned int port, int paramId) override;
  int writeAllParameters(unsigned int port) override;

 protected:
  void derivePixelDepth(unsigned int port);
  int writeCameraType(unsigned int port);
  int writePortConfig(unsigned int port);
  int writeOutputFormat(unsigned int port);
  int writeUseDval(unsigned int port);
  int writeInputFormat(unsigned int port);

  uint32_t camPortConfigReg = 0;
  uint32_t fullFlavourReg = 0;
  uint32_t rgbReg[2] = {};
  uint32_t lineCamReg[2] = {};
  uint32_t dualTapReg[2] = {};
  uint32_t bitsReg[2] = {};
  uint32_t useDvalReg[2] = {};
  uint32_t gateModeReg[2] = {};
  uint32_t outputFormatReg[2] = {};
  uint32_t boardCamPortConfigReg = 0;
  uint32_t boardRgbReg[2] = {};
  uint32_t boardLineCamReg[2] = {};
  uint32_t enableReg[2] = {};
  uint32_t pixelOrderReg[2] = {};
  uint32_t liteReg[2] = {};
  uint32_t portConfig = 0;
  uint32_t fullFlavour = 0;
  uint32_t rgbMode[2] = {};
  uint32_t cameraType[2] = {};
  uint32_t dualTap[2] = {};
  uint32_t bits[2] = {};
  uint32_t lite[2] = {};
  uint32_t useDval[2] = {};
  uint32_t gateMode[2] = {};
  uint32_t outputFormat[2] = {};
  uint32_t inputFormat[2] = {};
  uint32_t pixelDepth[2] = {};
  uint32_t alignment[2] = {};
  uint32_t rgbMapRed[2] = {};
  uint32_t rgbMapGreen[2] = {};
  uint32_t rgbMapBlue[2] = {};
  // The port's reset belongs to the control block; the port configuration is rewritten
  // with the port held in reset, so the section keeps its own handles to it.
};

class PSCamPort : public TableSection<RSCamPort> {
 public:
  // The flags describe the camera set-up at construction: linked ports, colour output of
  // port A and B, area camera on port A and B.
  PSCamPort(Fg_StdMaster* master, bool linkedPorts, bool colourA, bool colourB, bool areaA,
            bool areaB);
  ~PSCamPort() override;

  virtual int createParameters();

  int getParameter(int paramId, void* value, unsigned int port) override;
  int setParameter(int paramId, const void* value, unsigned int port) override;
  int writeParameter(unsigned int port, int paramId) override;
  int describeTexts() override;
  int describeLimits(unsigned int port, bool applyDefaults) override;
  int describeAccess(unsigned int port) override;
  const char* documentationPath(int paramId) override;

 protected:
  void* cacheOf(int paramId, unsigned int port) override;
  bool categoryWanted(const CategorySpec& c, unsigned int port) const override;

 private:
  bool serialColour(unsigned int port) const;
  void applyInterfaceCodeRule(unsigned int port);
  void redescribe(unsigned int port);
};
