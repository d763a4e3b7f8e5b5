// LutFile: the knee LUT data file (.lut). Version 1.0 holds one grey curve, version 1.1 a red,
// a green and a blue curve; each curve is a section of "index,value;" lines.
#pragma once

#include <cstdio>
#include <vector>

#include "persistence/config_file.h"

class LutFile {
 public:
  LutFile() = default;
  ~LutFile() { close(); }
  LutFile(const LutFile&) = delete;
  LutFile& operator=(const LutFile&) = delete;

  // Only names that contain ".lut" anywhere are read or written.
  static bool hasLutType(const char* name);
  static bool exists(const char* name);

  static constexpr int kUnreadable = -1;  // no such regular file, or over the size limits
  static constexpr int kNoCurve = -2;     // no valid point in the section, or one not finite

  bool openForWriting(const char* name);
  void close();

  // 0, or -1 when the file cannot be created or written whole (an existing file of that
  // name then stays as it was).
  int writeGrey(const char* name, const std::vector<double>& curve, const char* sectionName);
  int writeColour(const char* name, const std::vector<double>& red,
                  const std::vector<double>& green, const std::vector<double>& blue);

  // Fills `count` points from the named section; points the file does not supply are 0.0.
  // 0 when at least one point was read, else kUnreadable or kNoCurve.
  int readSection(const char* name, std::vector<double>& curve, size_t count,
                  const char* sectionName);
  int readColour(const char* name, std::vector<double>& red, std::vector<double>& green,
                 std::vector<double>& blue, size_t count);

 private:
  void writeText(const char* text);
  void writePoints(const std::vector<double>& curve);
  int finishWriting();

  std::FILE* file = nullptr;
  velmora::ReplacingFile output;
};
