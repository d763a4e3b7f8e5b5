/*
 * Checks a file named in the settings before it is used and reports the first problem as a short
 * text, or as an empty string when there is none. fileProblem runs the checks in a fixed order: a
 * non-empty name, then the name rule of the file kind. A file to write is then checked for whether
 * it or its folder can be written; a file to read is checked for whether it exists and can be
 * read, and then its content is checked by kind. fileProblemErrno keeps the same order but answers
 * with an errno value.
 */
#include "velmora_host/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "imgfrt.h"

namespace velmora::host {

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Returns the rule a name breaks, or an empty string. The test is a substring test, so "a.mcf.bak"
// passes, "cam.MCF" fails, and ".tif" also matches ".tiff".
std::string nameRule(FileKind kind, const std::string& path) {
  switch (kind) {
    case FileKind::Configuration:
      // The applet's test is case-sensitive: cam.MCF is refused.
      if (!contains(path, ".mcf")) return "the name must contain \".mcf\" (in lower case)";
      break;
    case FileKind::KneeLut:
      if (!contains(path, ".lut")) return "the name must contain \".lut\" (in lower case)";
      break;
    case FileKind::ReferenceImage:
      if (!contains(path, ".tif") && !contains(path, ".bmp"))
        return "the name must contain \".tif\", \".tiff\" or \".bmp\" (in lower case)";
      break;
  }
  return {};
}

std::string errnoText(int err) { return std::strerror(err); }

// stat tells a missing path (ENOENT) apart from other failures, a folder is refused, and access
// with R_OK then tests this process's rights.
std::string readableProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : errnoText(errno);
  if (S_ISDIR(st.st_mode)) return "a folder, not a file";
  if (::access(path.c_str(), R_OK) != 0) return "cannot be read: " + errnoText(errno);
  return {};
}

// An existing file must be writable and must not be a folder. A missing file needs a parent folder
// with write and search rights to be created in. A bare name such as "out.png" has an empty
// parent, which is taken as the current folder.
std::string writableProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    if (::access(path.c_str(), W_OK) != 0) return "cannot be written: " + errnoText(errno);
    return {};
  }
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) parent = ".";
  struct stat dir {};
  if (::stat(parent.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
    return "the folder " + parent.string() + " does not exist";
  if (::access(parent.c_str(), W_OK | X_OK) != 0)
    return "cannot create a file in " + parent.string() + ": " + errnoText(errno);
  return {};
}

// Header and line checks of a configuration file, the way the applet reads it: the header
// must name this applet; every other line is a section, a key=value; line or empty.
std::string configurationContent(const std::string& path) {
  std::ifstream in(path);
  std::string line, manufacturer, type, malformed;
  bool activePort = false;
  int number = 0;
  // For "Typ='Velmora';" the text after the first '=' is "'Velmora';". Leading quotes and '=' are
  // dropped, and the rest is cut at the first quote or ';', leaving "Velmora".
  auto valueOf = [](const std::string& l) {
    std::string v = l.substr(l.find('=') + 1);
    while (!v.empty() && (v.front() == '\'' || v.front() == '=')) v.erase(0, 1);
    const auto end = v.find_first_of("';");
    return end == std::string::npos ? v : v.substr(0, end);
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Hersteller=", 0) == 0 && manufacturer.empty()) manufacturer = valueOf(line);
    if (line.rfind("Typ=", 0) == 0 && type.empty()) type = valueOf(line);
    if (line.rfind("AktivePort=", 0) == 0) activePort = true;
    // A line passes when it is empty, is bracketed like "[Section]", or has an '=' after its first
    // character and ends in ';'. So "=x;" fails, because its '=' is at position 0.
    const bool ok = line.empty() || (line.front() == '[' && line.back() == ']') ||
                    (line.find('=') != std::string::npos && line.find('=') > 0 &&
                     line.back() == ';');
    // Only the first malformed line is kept, cut to 40 characters. It is returned only after the
    // header checks pass, or added as a hint when both header lines are missing.
    if (!ok && malformed.empty())
      malformed = "line " + std::to_string(number) + " is no key=value; line: \"" +
                  line.substr(0, 40) + "\"";
  }
  if (number == 0) return "an empty file";
  if (manufacturer.empty() && type.empty())
    return "not a configuration file of this applet: no \"Hersteller\" and \"Typ\" lines" +
           (malformed.empty() ? std::string() : " (" + malformed + ")");
  if (manufacturer != "Vozirod-OzevazAzad" || type != "Velmora")
    return "not a configuration file of this applet (Hersteller '" + manufacturer + "', Typ '" +
           type + "')";
  if (!activePort) return "the header has no \"AktivePort\" line";
  return malformed;
}

struct FreeImage {
  void operator()(void* p) const { ImgfrtFreeBuffer(p); }
};

// Reads the image through the Imgfrt readers only to learn its size and depth. samples starts at 1
// because it is not passed to the BMP reader.
std::string referenceImageContent(const std::string& path) {
  void* raw = nullptr;
  int32_t width = 0, height = 0, bits = 0, samples = 1;
  // The applet takes ".tif" anywhere in the name as a TIFF first, as here.
  const bool tiff = contains(path, ".tif");
  const int ok = tiff ? ImgfrtReadTiff(path.c_str(), &raw, &width, &height, &bits, &samples)
                      : ImgfrtReadBmp(path.c_str(), &raw, &width, &height, &bits);
  std::unique_ptr<void, FreeImage> pixels(raw);
  const std::string wanted = tiff ? "reference TIFF images are 8- or 16-bit grey"
                                  : "reference BMP images are 8-bit grey (palette)";
  if (ok && (tiff ? (bits == 8 || bits == 16) && samples == 1 : bits == 8)) return {};
  // When the reader produced sizes, the report states what the file holds, such as "a 640 x 480
  // image of 24 bits per pixel; …".
  if (bits > 0 && width > 0 && height > 0)
    return "a " + std::to_string(width) + " x " + std::to_string(height) + " image of " +
           std::to_string(bits) + " bits" +
           (tiff ? " x " + std::to_string(samples) + " samples" : std::string()) +
           " per pixel; " + wanted;
  return std::string("not a readable ") + (tiff ? "TIFF" : "BMP") + " image; " + wanted;
}

}  // namespace

std::string fileProblem(FileKind kind, FileUse use, const std::string& path) {
  if (path.empty()) return "no file name";
  if (std::string rule = nameRule(kind, path); !rule.empty()) return rule;
  // A file to be written is only checked for whether it can be created or replaced; its content is
  // never read.
  if (use == FileUse::Write) return writableProblem(path);
  if (std::string access = readableProblem(path); !access.empty()) return access;
  switch (kind) {
    case FileKind::Configuration: return configurationContent(path);
    case FileKind::KneeLut: return kneeLutContentProblem(path);
    case FileKind::ReferenceImage: return referenceImageContent(path);
  }
  return {};
}

int fileProblemErrno(FileKind kind, FileUse use, const std::string& path) {
  // An empty name gives ENOENT and a broken name rule gives EINVAL. stat and access failures pass
  // on their own errno, and a content problem found through fileProblem gives EINVAL.
  if (path.empty()) return ENOENT;
  if (!nameRule(kind, path).empty()) return EINVAL;
  struct stat st {};
  if (use == FileUse::Write) {
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return EISDIR;
      return ::access(path.c_str(), W_OK) != 0 ? errno : 0;
    }
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) parent = ".";
    struct stat dir {};
    if (::stat(parent.c_str(), &dir) != 0) return ENOENT;
    if (!S_ISDIR(dir.st_mode)) return ENOTDIR;
    return ::access(parent.c_str(), W_OK | X_OK) != 0 ? errno : 0;
  }
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::access(path.c_str(), R_OK) != 0) return errno;
  return fileProblem(kind, use, path).empty() ? 0 : EINVAL;
}

// The lines after the first line that contains section must be "index,value;" points numbered 0,
// 1, 2 and so on, with empty lines skipped. Reading stops once points of them are found or at a
// line starting with '['.
std::string kneeLutContentProblem(const std::string& path, const std::string& section,
                                  int points) {
  std::ifstream in(path);
  if (!in) return "cannot be read";
  std::string line;
  int number = 0, next = 0;
  bool open = false;
  while (std::getline(in, line) && next < points) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The section is found by substring, and the header line itself is skipped.
    if (!open) {
      open = contains(line, section.c_str());
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '[') break;  // the next section
    // A point line: "index,value;"
    const auto comma = line.find(',');
    char* end = nullptr;
    const long index = std::strtol(line.c_str(), &end, 10);
    // strtol must stop exactly at the comma, so "3,1.5;" passes while "3a,1.5;" or a line without
    // a comma is refused.
    if (comma == std::string::npos || end != line.c_str() + comma)
      return "line " + std::to_string(number) + " is no point line (index,value;): \"" +
             line.substr(0, 40) + "\"";
    // Points must come in order without gaps: with next at 2, the line "3,7;" is refused as point
    // 3 where point 2 belongs.
    if (index != next)
      return "line " + std::to_string(number) + " holds point " + std::to_string(index) +
             " where point " + std::to_string(next) + " belongs";
    const char* value = line.c_str() + comma + 1;
    std::strtod(value, &end);
    if (end == value)
      return "line " + std::to_string(number) + " holds no number after the comma: \"" +
             line.substr(0, 40) + "\"";
    ++next;
  }
  if (!open) return "no " + section + " section";
  if (next < points)
    return "the " + section + " section holds " + std::to_string(next) + " of " +
           std::to_string(points) + " points";
  return {};
}

}  // namespace velmora::host
