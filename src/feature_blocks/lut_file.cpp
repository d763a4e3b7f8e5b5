#include "feature_blocks/lut_file.h"

#include <cmath>
#include <cstring>
#include <string>

bool LutFile::hasLutType(const char* name) { return name && std::strstr(name, ".lut") != nullptr; }

bool LutFile::exists(const char* name) { return velmora::isRegularFile(name); }

bool LutFile::openForWriting(const char* name) {
  close();
  if (!hasLutType(name) || !output.open(name)) return false;
  file = output.get();
  return true;
}

void LutFile::close() {
  if (output.get()) {
    // A file still open for writing was not finished: it never replaces the old one.
    output.abandon();
  } else if (file) {
    std::fclose(file);
  }
  file = nullptr;
}

void LutFile::writeText(const char* text) { std::fputs(text, file); }

void LutFile::writePoints(const std::vector<double>& curve) {
  std::string line;
  for (size_t i = 0; i < curve.size(); ++i) {
    line = std::to_string(i);
    line += ',';
    line += velmora::formatFixed12(curve[i]);
    line += ";\n";
    writeText(line.c_str());
  }
}

int LutFile::finishWriting() {
  file = nullptr;
  return output.commit() ? 0 : -1;
}

int LutFile::writeGrey(const char* name, const std::vector<double>& curve,
                       const char* sectionName) {
  if (!openForWriting(name)) return -1;
  writeText("# KneeLut data file v1.0\n\n");
  writeText(sectionName ? sectionName : "");
  writeText("\n\n");
  writePoints(curve);
  return finishWriting();
}

int LutFile::writeColour(const char* name, const std::vector<double>& red,
                         const std::vector<double>& green, const std::vector<double>& blue) {
  if (!openForWriting(name)) return -1;
  writeText("# KneeLut data file v1.1\n\n");
  writeText("[red]\n\n");
  writePoints(red);
  writeText("\n\n[green]\n\n");
  writePoints(green);
  writeText("\n\n[blue]\n\n");
  writePoints(blue);
  return finishWriting();
}

int LutFile::readSection(const char* name, std::vector<double>& curve, size_t count,
                         const char* sectionName) {
  curve.clear();
  std::string text;
  std::vector<std::string_view> lines;
  if (!hasLutType(name) || !velmora::readTextFile(name, text, lines)) return kUnreadable;
  curve.assign(count, 0.0);
  bool open = false;
  size_t filled = 0, valid = 0;
  std::string line;
  for (size_t i = 0; i < lines.size() && filled < count; ++i) {
    line.assign(lines[i]);
    if (!open) {
      open = sectionName && line.find(sectionName) != std::string::npos;
      continue;
    }
    // The index is matched anywhere in the line, so "0," also takes a line "10,...": points
    // are taken in file order.
    const std::string pattern = std::to_string(filled) + ",";
    if (line.find(pattern) == std::string::npos) continue;
    const size_t first = line.find_first_not_of(',');
    const size_t comma = first == std::string::npos ? first : line.find(',', first);
    const size_t value = comma == std::string::npos ? comma : line.find_first_not_of(',', comma);
    double v = 0.0;
    if (value != std::string::npos && velmora::parseDouble(line.c_str() + value, &v)) {
      // NaN or infinity is no curve point: the file is refused rather than half taken.
      if (!std::isfinite(v)) return kNoCurve;
      ++valid;
    } else {
      v = 0.0;
    }
    curve[filled++] = v;
  }
  // An empty file, one of another version or one without a single number is no curve: taking
  // it would load a black one.
  return valid == 0 ? kNoCurve : 0;
}

int LutFile::readColour(const char* name, std::vector<double>& red, std::vector<double>& green,
                        std::vector<double>& blue, size_t count) {
  int result = readSection(name, red, count, "[red]");
  if (result == 0) result = readSection(name, green, count, "[green]");
  if (result == 0) result = readSection(name, blue, count, "[blue]");
  return result;
}
