// Shading coefficient managers: per-pixel offset, gain and fixed-pattern-noise marks in host
// memory until the host asks for them to be sent.
#pragma once

#include <cstdint>
#include <vector>

class RSMaster;

// Internal id a line manager sends to its section to have the port's coefficients downloaded.
constexpr int kShadingWriteLineId = 24091;

class ShadingMaster {
 public:
  ShadingMaster(int allocValue, int port, int capacity, int constructionValue);
  virtual ~ShadingMaster();
  ShadingMaster(const ShadingMaster&) = delete;
  ShadingMaster& operator=(const ShadingMaster&) = delete;

  virtual void reset();
  virtual int setSubValue(int x, int channel, float value);
  virtual int setMultValue(int x, int channel, float value);
  virtual float getSubValue(int x, int channel) const;
  virtual float getMultValue(int x, int channel) const;
  virtual uint8_t getFixedPatternNoise(int x, int channel) const;
  virtual int getAccess() { return 0; }
  virtual int freeAccess() { return 0; }
  virtual int writeActLine(int line);
  // The owning section is going away: a line manager the host still holds then writes nothing.
  virtual void detachOwner() {}

  // True while the manager exists: made and not yet destroyed.
  static bool isLive(const ShadingMaster* manager);

  int setFixedPatternNoise(int x, int channel, bool mark);
  int getCapacity() const { return capacity; }
  int getUsedWidth() const { return usedWidth; }
  int getPort() const { return port; }
  const float* offsets() const { return offset.data(); }
  const float* gains() const { return gain.data(); }

 protected:
  // Negative indexes are refused like indexes past the end.
  bool inRange(int x) const { return x >= 0 && x < capacity; }
  void widen(int x) { if (x + 1 > usedWidth) usedWidth = x + 1; }

  std::vector<float> offset;
  std::vector<float> gain;
  std::vector<uint8_t> fixedPatternNoise;
  int32_t allocValue;
  int32_t usedWidth = 0;
  int32_t port;
  int32_t capacity;
  int32_t constructionValue;
};

class ShadingMasterRGB : public ShadingMaster {
 public:
  ShadingMasterRGB(int allocValue, int port, int capacity, int constructionValue);

  void reset() override;
  int setSubValue(int x, int channel, float value) override;
  int setMultValue(int x, int channel, float value) override;
  float getSubValue(int x, int channel) const override;
  float getMultValue(int x, int channel) const override;

 private:
  std::vector<float>* channelArray(bool gains, int channel);
  const std::vector<float>* channelArray(bool gains, int channel) const;

  // Offset and gain of channel 0, channel 2 and channel 1, in that order.
  std::vector<float> perChannel[6];
};

class ShadingMasterLineGray12 : public ShadingMaster {
 public:
  ShadingMasterLineGray12(RSMaster* owner, int allocValue, int port, int capacity,
                          int constructionValue);
  int writeActLine(int line) override;
  void detachOwner() override { owner = nullptr; }

 private:
  RSMaster* owner;
};

class ShadingMasterLineRGB12 : public ShadingMasterRGB {
 public:
  ShadingMasterLineRGB12(RSMaster* owner, int allocValue, int port, int capacity,
                         int constructionValue);
  int writeActLine(int line) override;
  void detachOwner() override { owner = nullptr; }

 private:
  RSMaster* owner;
};
