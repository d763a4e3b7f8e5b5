// RSMaster: the base of every register section.
#pragma once

#include <cstdint>
#include <cstdio>

class Fg_ConfigFileParser;
class Fg_StdMaster;
class Fg_TessaroBoard;
class ParameterRegistry;
class ShadingMaster;

class RSMaster {
 public:
  explicit RSMaster(Fg_StdMaster* master);
  RSMaster(const RSMaster&) = delete;
  RSMaster& operator=(const RSMaster&) = delete;

  // Slot order matters to nobody outside, but it is kept as documented for the block authors.
  virtual ~RSMaster();
  virtual void resetDefaults() {}
  virtual int writeParameter(unsigned int port, int paramId);
  virtual int writeAllParameters(unsigned int port);
  virtual int getParameter(int paramId, void* value, unsigned int port) = 0;
  virtual int setParameter(int paramId, const void* value, unsigned int port) = 0;
  virtual int checkParameter(int paramId, const void* value, unsigned int port);
  virtual int saveParameter(unsigned int port, int paramId, const char* keyName, FILE* file);
  // Reads from the configuration file being loaded; -6000 when its value is refused.
  virtual int loadParameter(unsigned int port, int paramId, const char* keyName,
                            const Fg_ConfigFileParser& parser);
  virtual int describe(unsigned int port, bool applyDefaults);
  virtual int describeCategories(unsigned int port) = 0;
  virtual int describeTexts();
  virtual int describeAccess(unsigned int port);
  virtual int describeLimits(unsigned int port, bool applyDefaults);
  virtual ShadingMaster* createShadingMaster(int a, int b);
  virtual int destroyShadingMaster(ShadingMaster* manager);
  virtual const char* documentationPath(int paramId) = 0;

  Fg_StdMaster* getMaster() const { return master; }
  Fg_TessaroBoard* getBoard() const { return board; }
  ParameterRegistry* getRegistry() const { return registry; }
  bool isDualApplet() const;
  int getActivePort() const;
  void setActivePort(int port);

 protected:
  // handle := the design's register of that name (0 when absent); *bitRange := its width (0 when absent).
  void lookupRegister(uint32_t& handle, const char* registerName, int* bitRange = nullptr);
  // Per-port lookup of "AA<suffix>" and "AB<suffix>"; port B shares port A's register on a
  // board without a register set per port.
  void lookupPortRegisters(uint32_t (&handles)[2], const char* suffix, int* bitRange = nullptr);

  Fg_TessaroBoard* board;
  Fg_StdMaster* master;
  ParameterRegistry* registry;
};
