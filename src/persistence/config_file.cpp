#include "persistence/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "parameters/fg_log.h"
#include "parameters/parameter_registry.h"
#include "parameters/rs_master.h"
#include "velmora_errors.h"

namespace velmora {

namespace {

std::string formatDouble(double value, std::chars_format format) {
  // Fixed notation of the largest double needs about 310 digits before the point.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format, 12);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

bool onlyBlanksLeft(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return *p == '\0';
}

}  // namespace

std::string formatFixed12(double value) { return formatDouble(value, std::chars_format::fixed); }

std::string formatGeneral12(double value) {
  return formatDouble(value, std::chars_format::general);
}

bool parseDouble(const char* text, double* value, const char** end) {
  if (!text) return false;
  const char* p = skipBlanks(text);
  if (*p == '+') ++p;
  double v = 0.0;
  const auto [stop, ec] = std::from_chars(p, p + std::strlen(p), v);
  // An out-of-range number is still a number: from_chars leaves v alone then, so map it to
  // infinity or zero the way strtod would rather than refusing the whole line.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = *p == '-';
    const char* e = std::strpbrk(p, "eE");
    const bool tiny = e && e[1] == '-';
    v = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
  } else if (ec != std::errc()) {
    return false;
  }
  *value = v;
  if (end) *end = stop;
  return true;
}

bool parseInt32(const char* text, int32_t* value) {
  if (!text) return false;
  const char* p = skipBlanks(text);
  if (*p == '+') ++p;
  int32_t v = 0;
  const auto [stop, ec] = std::from_chars(p, p + std::strlen(p), v);
  if (ec != std::errc() || !onlyBlanksLeft(stop)) return false;
  *value = v;
  return true;
}

bool readTextLine(std::FILE* file, std::string& line) {
  line.clear();
  if (!file) return false;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (line.empty()) return false;
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
    line.pop_back();
    line.back() = '\n';
  }
  return true;
}

bool ReplacingFile::open(const char* name) {
  abandon();
  if (!name || !*name) return false;
  // A link is kept a link: the file it leads to is the one replaced.
  std::error_code ec;
  std::filesystem::path target = name;
  if (std::filesystem::is_symlink(target, ec)) {
    target = std::filesystem::weakly_canonical(target, ec);
    if (ec) return false;
  }
  // An existing file the user may not write stays refused, as opening it for writing would be;
  // a replacement keeps its permission bits.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && ::access(target.c_str(), W_OK) != 0) return false;
  static std::atomic<unsigned> counter{0};
  // "x" makes the creation exclusive: a name already taken (another save of the same file,
  // a leftover) is skipped rather than shared.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string candidate = target.string() + ".tmp" + std::to_string(counter++);
    if (std::FILE* f = std::fopen(candidate.c_str(), "wx")) {
      if (exists) ::fchmod(::fileno(f), existing.st_mode & 07777);
      file = f;
      tempName = std::move(candidate);
      finalName = target.string();
      return true;
    }
    if (errno != EEXIST) break;
  }
  // No file can be made beside it (a folder the user may not write to): write the file itself,
  // without the safety of the replacement.
  file = std::fopen(target.c_str(), "w");
  finalName = target.string();
  return file != nullptr;
}

bool ReplacingFile::commit() {
  if (!file) return false;
  const bool written = std::fflush(file) == 0 && !std::ferror(file);
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  std::error_code ec;
  if (tempName.empty()) return written && closed;  // written in place
  if (written && closed) {
    std::filesystem::rename(tempName, finalName, ec);
    if (!ec) {
      tempName.clear();
      return true;
    }
  }
  std::filesystem::remove(tempName, ec);
  tempName.clear();
  return false;
}

void ReplacingFile::abandon() {
  if (file) std::fclose(file);
  file = nullptr;
  if (!tempName.empty()) {
    std::error_code ec;
    std::filesystem::remove(tempName, ec);
    tempName.clear();
  }
}

}  // namespace velmora

namespace {

constexpr const char* kHeaderSection = "[Kamerasektion]\n";
constexpr const char* kError = "Error";

// Pieces of a line split at runs of any of the delimiters, as strtok would cut it.
std::vector<std::string> splitLine(const std::string& line, const char* delimiters) {
  std::vector<std::string> pieces;
  size_t pos = line.find_first_not_of(delimiters);
  while (pos != std::string::npos) {
    const size_t stop = line.find_first_of(delimiters, pos);
    pieces.push_back(line.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos));
    pos = stop == std::string::npos ? stop : line.find_first_not_of(delimiters, stop);
  }
  return pieces;
}

std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

Fg_ConfigFileParser::Fg_ConfigFileParser(Fg_Log* l, const char* fileName, bool readOnly) : log(l) {
  if (fileName && checkFileType(fileName) && checkFileExist(fileName))
    file = std::fopen(fileName, readOnly ? "r" : "r+");
}

Fg_ConfigFileParser::~Fg_ConfigFileParser() {
  // An unfinished save is dropped: the file of that name stays as it was.
  if (saving) {
    saveFile.abandon();
  } else if (file) {
    std::fflush(file);
    std::fclose(file);
  }
}

bool Fg_ConfigFileParser::checkFileType(const char* fileName) {
  return fileName && std::strstr(fileName, ".mcf") != nullptr;
}

bool Fg_ConfigFileParser::checkFileExist(const char* fileName) {
  if (!fileName) return false;
  std::FILE* f = std::fopen(fileName, "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool Fg_ConfigFileParser::setSaveFile(const char* fileName) {
  if (!checkFileType(fileName)) {
    if (log) log->error("Config File is Invalid");
    return false;
  }
  if (!saveFile.open(fileName)) {
    if (log) log->error("Config File: fopen failed");
    return false;
  }
  file = saveFile.get();
  saving = true;
  return true;
}

bool Fg_ConfigFileParser::finishSave() {
  if (!saving) return false;
  saving = false;
  file = nullptr;
  return saveFile.commit();
}

void Fg_ConfigFileParser::writeText(const char* text) {
  if (file) std::fputs(text, file);
}

void Fg_ConfigFileParser::writeConfigFileHeader() {
  writeText(kHeaderSection);
  writeText("\nConfigFileVersion=2.0;\n");
}

void Fg_ConfigFileParser::writeConfigFile(const char* key, const char* text) {
  if (file) std::fprintf(file, "%s='%s';\n", key, text ? text : "");
}

void Fg_ConfigFileParser::writeConfigFileValue(const char* key, const char* text) {
  if (file) std::fprintf(file, "%s=%s;\n", key, text ? text : "");
}

void Fg_ConfigFileParser::writeConfigFileIntKey(const char* key, int32_t value) {
  writeConfigFileValue(key, std::to_string(value).c_str());
}

void Fg_ConfigFileParser::wrtiteConfigFileDoubleKey(const char* key, double value) {
  writeConfigFileValue(key, velmora::formatGeneral12(value).c_str());
}

void Fg_ConfigFileParser::writePortSection(unsigned int port) {
  const char text[] = {'\n', '[', 'P', 'o', 'r', 't', ' ', static_cast<char>('A' + port), ']', '\n', 0};
  writeText(text);
}

int Fg_ConfigFileParser::parseKeyFromLine(const char* key, std::string& out) {
  out = kError;
  if (!file || !key) return ERR_TOKEN_NOT_FOUND;
  std::rewind(file);
  std::string line;
  while (velmora::readTextLine(file, line)) {
    if (line.find(key) == std::string::npos) continue;
    // A line that names the key but carries no value counts as no key at all.
    const std::vector<std::string> pieces = splitLine(line, "='");
    if (pieces.size() < 2) return ERR_TOKEN_NOT_FOUND;
    out = pieces[1];
    return 0;
  }
  return ERR_TOKEN_NOT_FOUND;
}

int Fg_ConfigFileParser::parseKey(const char* section, const char* key, std::string& out) {
  out = kError;
  if (!file || !section || !key) return ERR_TOKEN_NOT_FOUND;
  std::rewind(file);
  std::string line;
  bool inSection = false;
  const size_t keyLength = std::strlen(key);
  while (velmora::readTextLine(file, line)) {
    if (!inSection) {
      inSection = line.find(section) != std::string::npos;
      continue;
    }
    // Later sections are searched too: a key a section lacks is taken from the next one.
    if (line.compare(0, keyLength, key) != 0 || line.size() <= keyLength || line[keyLength] != '=')
      continue;
    const std::string rest = line.substr(keyLength + 1);
    // Nothing at all after "=" is no value; a value of only delimiters is the empty text.
    if (rest.empty()) return ERR_TOKEN_NOT_FOUND;
    const std::vector<std::string> pieces = splitLine(rest, "=;'");
    out = pieces.empty() ? std::string() : withoutLineEnd(pieces[0]);
    return 0;
  }
  return ERR_TOKEN_NOT_FOUND;
}

int Fg_ConfigFileParser::parseIntKey(const char* section, const char* key, int32_t* value) {
  std::string text;
  const int result = parseKey(section, key, text);
  if (result != 0) return result;
  // Text that is no number is skipped like a missing key rather than read as 0.
  if (text.find(kError) != std::string::npos || !velmora::parseInt32(text.c_str(), value)) return -1;
  return 0;
}

int Fg_ConfigFileParser::parseDoubleKey(const char* section, const char* key, double* value) {
  std::string text;
  const int result = parseKey(section, key, text);
  if (result != 0) return result;
  const char* end = nullptr;
  if (text.find(kError) != std::string::npos || !velmora::parseDouble(text.c_str(), value, &end))
    return -1;
  return 0;
}

int Fg_ConfigFileParser::parseIntKeyFromHeader(const char* key, int32_t* value) {
  return parseIntKey(kHeaderSection, key, value);
}

const char* Fg_ConfigFileParser::portSection(unsigned int port) {
  return port == 0 ? "[Port A]" : "[Port B]";
}

int Fg_ConfigFileParser::parsePortIntKey(unsigned int port, const char* key, int32_t* value) {
  if (!key) return -1;
  return parseIntKey(portSection(port), key, value);
}

int Fg_ConfigFileParser::parsePortDoubleKey(unsigned int port, const char* key, double* value) {
  if (!key) return -1;
  return parseDoubleKey(portSection(port), key, value);
}

int Fg_ConfigFileParser::parsePortKey(unsigned int port, const char* key, std::string& out) {
  if (!key) return -1;
  return parseKey(portSection(port), key, out);
}

namespace velmora {

int saveConfigFile(ParameterRegistry& registry, Fg_StdMaster& master, Fg_Log* log,
                   const char* fileName) {
  Fg_ConfigFileParser parser(log, nullptr, false);
  if (!parser.setSaveFile(fileName)) return ERR_CONFIG_FILE_CREATE;
  parser.writeConfigFileHeader();
  parser.writeConfigFile("Hersteller", Fg_StdMaster::kManufacturer);
  parser.writeConfigFile("Typ", master.getAppletName());
  parser.writeConfigFile("Version", master.getAppletVersionText());
  parser.writeConfigFileIntKey("LoadAppletId", master.getBoard() ? master.getBoard()->getAppletId() : 0);
  parser.writeConfigFileIntKey("AktivePort", master.getCurrentPort());
  for (unsigned int port = 0; port < 2; ++port) {
    parser.writePortSection(port);
    for (const auto& [id, record] : registry.all()) {
      if (record->saveToConfig[port] != 1) continue;
      const char* key = record->fgName.c_str();
      // A failing get is not reported: the preset goes into the file.
      switch (record->type) {
        case PARAM_INT32:
        case PARAM_ENUM: {
          int32_t value = -1;
          registry.getParameter(record->id, &value, port);
          parser.writeConfigFileIntKey(key, value);
          break;
        }
        case PARAM_DOUBLE: {
          double value = -1.0;
          registry.getParameter(record->id, &value, port);
          parser.wrtiteConfigFileDoubleKey(key, value);
          break;
        }
        case PARAM_STRING: {
          std::vector<char> text(4096, '\0');
          registry.getParameter(record->id, text.data(), port);
          text.back() = '\0';
          parser.writeConfigFile(key, text.data());
          break;
        }
        case PARAM_CUSTOM:
          if (record->owner) record->owner->saveParameter(port, record->id, key, parser.getFile());
          break;
        default: break;
      }
    }
  }
  return parser.finishSave() ? 0 : ERR_CONFIG_FILE_CREATE;
}

int loadConfigFile(ParameterRegistry& registry, Fg_StdMaster& master, Fg_Log* log,
                   const char* fileName, std::string* reason) {
  Fg_ConfigFileParser parser(log, fileName, true);
  auto fail = [&](const char* why) {
    if (log) log->error(why);
    if (reason) *reason = why;
    return ERR_CONFIG_FILE;
  };
  if (!Fg_ConfigFileParser::checkFileType(fileName)) return fail("no mcf file");
  if (!Fg_ConfigFileParser::checkFileExist(fileName) || !parser.getFile())
    return fail("cannot find file");

  std::string value;
  if (parser.parseKeyFromLine("Hersteller", value) != 0 && log)
    log->error("token \"Hersteller\" not found");
  if (value != Fg_StdMaster::kManufacturer) return fail("invalid manufactor token found");
  if (parser.parseKeyFromLine("Typ", value) != 0 && log) log->error("token \"Typ\" not found");
  const std::string appletName = master.getAppletName() ? master.getAppletName() : "";
  if (appletName != value && appletName != value + "XXL") return fail("invalid camera type found");
  int32_t activePort = 0;
  if (parser.parseIntKeyFromHeader("AktivePort", &activePort) != 0)
    return fail("Token \"AktivePort\" not found");
  // The active port indexes per-port state: another value is no file of this applet.
  if (activePort != 0 && activePort != 1) return fail("invalid active port found");
  master.setCurrentPort(activePort);

  for (unsigned int port = 0; port < 2; ++port) {
    for (const auto& [id, record] : registry.all()) {
      if (record->saveToConfig[port] != 1 || record->type >= PARAM_DIRECT_REGISTER) continue;
      const char* key = record->fgName.c_str();
      // Values the file lacks are skipped, values the registry refuses are ignored.
      switch (record->type) {
        case PARAM_INT32:
        case PARAM_ENUM: {
          int32_t v = 0;
          if (parser.parsePortIntKey(port, key, &v) == 0)
            registry.setParameter(record->id, &v, port, false, -1);
          break;
        }
        case PARAM_DOUBLE: {
          double v = 0.0;
          if (parser.parsePortDoubleKey(port, key, &v) == 0)
            registry.setParameter(record->id, &v, port, false, -1);
          break;
        }
        case PARAM_STRING: {
          std::string text;
          if (parser.parsePortKey(port, key, text) == 0)
            registry.setParameter(record->id, text.c_str(), port, false, -1);
          break;
        }
        case PARAM_CUSTOM:
          if (record->owner) record->owner->loadParameter(port, record->id, key, parser.getFile());
          break;
        default: break;
      }
    }
  }
  // The port sections may move the active port (FG_PORT); one they set out of range does not
  // choose which registers are pushed.
  const int current = master.getCurrentPort();
  registry.writeAll(static_cast<unsigned int>(isValidPort(current) ? current : activePort));
  return 0;
}

}  // namespace velmora
