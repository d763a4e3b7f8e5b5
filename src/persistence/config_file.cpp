#include "persistence/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "acquisition/std_master.h"
#include "board/tessaro_board.h"
#include "parameters/fg_log.h"
#include "parameters/parameter_registry.h"
#include "parameters/rs_master.h"
#include "velmora_errors.h"
#include "velmora_os/os.h"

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

int storeFileName(char* field, size_t size, const char* name) {
  const size_t n = strnlen(name, size);
  if (n >= size) return ERR_OUT_OF_RANGE;
  std::memcpy(field, name, n + 1);
  return 0;
}

bool isRegularFile(const char* name) {
  struct stat st {};
  return name && ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

bool readTextFile(const char* name, std::string& text, std::vector<std::string_view>& lines) {
  text.clear();
  lines.clear();
  std::vector<uint8_t> bytes;
  bool ok = velmora::os::readRegularFile(name, kMaxTextFileBytes, bytes);
  if (ok) text.assign(bytes.begin(), bytes.end());
  // A CR LF line end reads as a plain LF.
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[kept++] = text[i];
  text.resize(kept);
  for (size_t pos = 0; ok && pos < text.size();) {
    const size_t feed = text.find('\n', pos);
    const size_t stop = feed == std::string::npos ? text.size() : feed + 1;
    ok = stop - pos <= kMaxTextLineBytes;
    lines.emplace_back(text.data() + pos, stop - pos);
    pos = stop;
  }
  if (!ok) {
    lines.clear();
    text.clear();
  }
  return ok;
}

namespace {

// The file a name leads to: links followed one by one, a dangling last one too, so that a
// save through a link writes the file it names and never replaces the link itself.
bool followLinks(std::filesystem::path& target) {
  std::error_code ec;
  for (int depth = 0; depth < 40; ++depth) {
    if (!std::filesystem::is_symlink(target, ec)) return true;
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) return false;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return false;  // a loop of links
}

bool writeAll(int fd, const char* data, size_t size, size_t* written) {
  *written = 0;
  while (*written < size) {
    const ssize_t n = ::pwrite(fd, data + *written, size - *written, static_cast<off_t>(*written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *written += static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool ReplacingFile::open(const char* name) {
  abandon();
  if (!name || !*name) return false;
  std::filesystem::path target = name;
  if (!followLinks(target)) return false;
  // An existing file the user may not write stays refused, as opening it for writing would be;
  // a replacement keeps its permission bits.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0)) return false;
  finalName = target.string();
  static std::atomic<unsigned> counter{0};
  // "x" makes the creation exclusive: a name already taken (another save of the same file,
  // a leftover) is skipped rather than shared.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string candidate = finalName + ".tmp" + std::to_string(counter++);
    if (std::FILE* f = std::fopen(candidate.c_str(), "wx")) {
      if (exists) ::fchmod(::fileno(f), existing.st_mode & 07777);
      file = f;
      tempName = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) break;
  }
  // No file can be made beside it (a folder the user may not write to, a name with no room for
  // the suffix): gather the text and write it over the file only once it is complete.
  file = ::open_memstream(&memoryText, &memorySize);
  return file != nullptr;
}

bool ReplacingFile::commitInPlace() {
  const bool gathered = std::fclose(file) == 0;
  file = nullptr;
  const std::string fresh(memoryText ? memoryText : "", memorySize);
  std::free(memoryText);
  memoryText = nullptr;
  memorySize = 0;
  if (!gathered) return false;
  bool created = true;
  int fd = ::open(finalName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(finalName.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) return false;
  struct stat st {};
  std::string old;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !readAll(fd, old)) {
    ::close(fd);
    return false;
  }
  // Nothing is truncated before the new text is all there: a write failing part-way (full
  // disk, file-size limit) has only overwritten bytes that it can put back.
  size_t written = 0;
  bool ok = writeAll(fd, fresh.data(), fresh.size(), &written) &&
            ::ftruncate(fd, static_cast<off_t>(fresh.size())) == 0 && ::fsync(fd) == 0;
  if (!ok) {
    size_t restored = 0;
    writeAll(fd, old.data(), std::min(written, old.size()), &restored);
    if (::ftruncate(fd, static_cast<off_t>(old.size())) != 0) ok = false;
  }
  ::close(fd);
  if (!ok && created) ::unlink(finalName.c_str());
  return ok;
}

bool ReplacingFile::commit() {
  if (!file) return false;
  if (tempName.empty()) return commitInPlace();
  const bool written = std::fflush(file) == 0 && !std::ferror(file);
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  std::error_code ec;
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
  std::free(memoryText);
  memoryText = nullptr;
  memorySize = 0;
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
std::vector<std::string> splitLine(std::string_view line, const char* delimiters) {
  std::vector<std::string> pieces;
  size_t pos = line.find_first_not_of(delimiters);
  while (pos != std::string_view::npos) {
    const size_t stop = line.find_first_of(delimiters, pos);
    pieces.emplace_back(line.substr(pos, stop == std::string_view::npos ? std::string_view::npos
                                                                        : stop - pos));
    pos = stop == std::string_view::npos ? stop : line.find_first_not_of(delimiters, stop);
  }
  return pieces;
}

std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// readOnly is kept for the callers' sake: a file being loaded is read whole, never written.
Fg_ConfigFileParser::Fg_ConfigFileParser(Fg_Log* l, const char* fileName, bool) : log(l) {
  if (fileName && checkFileType(fileName) && velmora::readTextFile(fileName, text, lines)) {
    loaded = true;
    indexLines();
  }
}

Fg_ConfigFileParser::~Fg_ConfigFileParser() {
  // An unfinished save is dropped: the file of that name stays as it was.
  if (saving) saveFile.abandon();
}

void Fg_ConfigFileParser::indexLines() {
  keyLines.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t equals = lines[i].find('=');
    if (equals != std::string_view::npos) keyLines.emplace_back(lines[i].substr(0, equals), i);
  }
  std::sort(keyLines.begin(), keyLines.end());
}

size_t Fg_ConfigFileParser::sectionLineOf(const char* section) const {
  auto it = sectionLine.find(section);
  if (it != sectionLine.end()) return it->second;
  size_t found = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(section) != std::string_view::npos) {
      found = i;
      break;
    }
  sectionLine.emplace(section, found);
  return found;
}

bool Fg_ConfigFileParser::findKeyLine(const char* section, std::string_view key,
                                      std::string& line) const {
  if (!loaded || !section) return false;
  const size_t start = sectionLineOf(section);
  if (start >= lines.size()) return false;
  // Later sections are searched too: a key a section lacks is taken from the next one.
  const auto first = std::upper_bound(keyLines.begin(), keyLines.end(), std::pair{key, start});
  if (first == keyLines.end() || first->first != key) return false;
  line.assign(lines[first->second]);
  return true;
}

bool Fg_ConfigFileParser::checkFileType(const char* fileName) {
  return fileName && std::strstr(fileName, ".mcf") != nullptr;
}

bool Fg_ConfigFileParser::checkFileExist(const char* fileName) {
  return velmora::isRegularFile(fileName);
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
  if (!loaded || !key) return ERR_TOKEN_NOT_FOUND;
  for (std::string_view line : lines) {
    if (line.find(key) == std::string_view::npos) continue;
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
  if (!key) return ERR_TOKEN_NOT_FOUND;
  std::string line;
  if (!findKeyLine(section, key, line)) return ERR_TOKEN_NOT_FOUND;
  const std::string_view rest = std::string_view(line).substr(std::strlen(key) + 1);
  // Nothing at all after "=" is no value; a value of only delimiters is the empty text.
  if (rest.empty()) return ERR_TOKEN_NOT_FOUND;
  const std::vector<std::string> pieces = splitLine(rest, "=;'");
  out = pieces.empty() ? std::string() : withoutLineEnd(pieces[0]);
  return 0;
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

namespace {

// The file's text for a record on a port; false when the load would skip the record (the key
// is missing or reads "Error"). A custom parameter finds its own lines: always true.
bool fileText(Fg_ConfigFileParser& parser, unsigned int port, const VekParameter& record,
              std::string& text) {
  text.clear();
  if (record.type == PARAM_CUSTOM) return true;
  if (parser.parsePortKey(port, record.fgName.c_str(), text) != 0) return false;
  return record.type == PARAM_STRING || text.find(kError) == std::string::npos;
}

// Whether the file's text would give the record another value on the port. Text that is no
// number changes nothing, as the load skips it. A custom parameter's lines are compared with
// the lines its section writes for the value it holds; a section without lines of its own
// reads none either.
bool fileChanges(ParameterRegistry& registry, const Fg_ConfigFileParser& parser,
                 unsigned int port, VekParameter& record, const std::string& text) {
  switch (record.type) {
    case PARAM_INT32:
    case PARAM_ENUM: {
      int32_t v = 0, now = 0;
      if (!velmora::parseInt32(text.c_str(), &v)) return false;
      return registry.getParameter(record.id, &now, port) != 0 || now != v;
    }
    case PARAM_DOUBLE: {
      double v = 0.0, now = 0.0;
      if (!velmora::parseDouble(text.c_str(), &v)) return false;
      return registry.getParameter(record.id, &now, port) != 0 || now != v;
    }
    case PARAM_STRING: {
      std::vector<char> now(4096, '\0');
      if (registry.getParameter(record.id, now.data(), port) != 0) return true;
      now.back() = '\0';
      return text != now.data();
    }
    case PARAM_CUSTOM: {
      if (!record.owner) return false;
      char* own = nullptr;
      size_t size = 0;
      std::FILE* lines = ::open_memstream(&own, &size);
      if (!lines) throw std::bad_alloc();
      const int result = record.owner->saveParameter(port, record.id, record.fgName.c_str(), lines);
      std::fclose(lines);
      const std::string written(own ? own : "", size);
      std::free(own);
      if (result != 0) return false;
      std::string fileLine;
      for (size_t pos = 0; pos < written.size();) {
        const size_t end = std::min(written.find('\n', pos), written.size());
        const std::string line = written.substr(pos, end - pos);
        pos = end + 1;
        const std::string key = line.substr(0, line.find('='));
        if (parser.findKeyLine(Fg_ConfigFileParser::portSection(port), key, fileLine) &&
            withoutLineEnd(fileLine) != line)
          return true;
      }
      return false;
    }
    default: return false;
  }
}

std::string reportLine(unsigned int port, const VekParameter& record, const std::string& text) {
  return std::string("Port ") + static_cast<char>('A' + port) + " " + record.fgName +
         (record.type == PARAM_CUSTOM ? "" : "=" + text);
}

}  // namespace

int loadConfigFile(ParameterRegistry& registry, Fg_StdMaster& master, Fg_Log* log,
                   const char* fileName, std::string* reason, std::vector<std::string>* refused) {
  if (refused) refused->clear();
  Fg_ConfigFileParser parser(log, fileName, true);
  auto fail = [&](const char* why) {
    if (log) log->error(why);
    if (reason) *reason = why;
    return ERR_CONFIG_FILE;
  };
  if (!Fg_ConfigFileParser::checkFileType(fileName)) return fail("no mcf file");
  if (!Fg_ConfigFileParser::checkFileExist(fileName) || !parser.isOpen())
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

  // A value that may not change while its port's DMA runs is not changed by a file either:
  // such a file is refused whole before anything is applied, and the values that held it
  // back are reported. The same value as now is no change.
  std::vector<std::string> held;
  for (unsigned int port = 0; port < 2; ++port)
    for (const auto& [id, record] : registry.all()) {
      if (record->saveToConfig[port] != 1 || record->type >= PARAM_DIRECT_REGISTER ||
          !registry.heldByAcquisition(record.get(), port))
        continue;
      std::string text;
      if (fileText(parser, port, *record, text) &&
          fileChanges(registry, parser, port, *record, text))
        held.push_back(reportLine(port, *record, text));
    }
  if (!held.empty()) {
    if (refused) *refused = std::move(held);
    if (reason) *reason = "values that may not change during acquisition";
    return ERR_ACQUISITION_ACTIVE;
  }
  master.setCurrentPort(activePort);

  // A number from the file reaches the cache and the registers only when the parameter would
  // accept it from a host: within its limits (which bound every register field it feeds), on
  // its step, and finite. Access rules are not asked (the file restores what was saved).
  // Enumeration values are taken as the file gives them: a port's entry list follows its
  // current state (a colour format is an entry only on a colour port) and every section maps
  // any value to a register field safely. A value refused only because another one of the file
  // has not been applied yet (limits that follow other parameters) gets a second pass. The
  // value the parameter holds already is never refused: it brings nothing new, and a design
  // whose own state lies outside its limits (the generator here) saves and loads it as is.
  struct Pending {
    unsigned int port;
    VekParameter* record;
    std::string text;
  };
  auto apply = [&](unsigned int port, VekParameter* record, const std::string& text) -> int {
    const char* key = record->fgName.c_str();
    switch (record->type) {
      case PARAM_INT32:
      case PARAM_ENUM: {
        int32_t v = 0;
        if (!velmora::parseInt32(text.c_str(), &v)) return ERR_OUT_OF_RANGE;
        int32_t now = 0;
        const bool same = registry.getParameter(record->id, &now, port) == 0 && now == v;
        if (record->type == PARAM_INT32 && !same &&
            registry.checkValue(record, &v, port, -1) != 0)
          return ERR_OUT_OF_RANGE;
        registry.setParameter(record->id, &v, port, false, -1);
        return 0;
      }
      case PARAM_DOUBLE: {
        double v = 0.0;
        if (!velmora::parseDouble(text.c_str(), &v)) return ERR_OUT_OF_RANGE;
        double now = 0.0;
        const bool same = registry.getParameter(record->id, &now, port) == 0 && now == v;
        if (!same && registry.checkValue(record, &v, port, -1) != 0) return ERR_OUT_OF_RANGE;
        registry.setParameter(record->id, &v, port, false, -1);
        return 0;
      }
      case PARAM_STRING:
        // The section refuses what does not fit (a file name longer than its field).
        return registry.setParameter(record->id, text.c_str(), port, false, -1) ==
                       ERR_OUT_OF_RANGE
                   ? ERR_OUT_OF_RANGE
                   : 0;
      case PARAM_CUSTOM:
        return record->owner && record->owner->loadParameter(port, record->id, key, parser) ==
                                    ERR_OUT_OF_RANGE
                   ? ERR_OUT_OF_RANGE
                   : 0;
      default: return 0;
    }
  };
  std::vector<Pending> pending;
  for (unsigned int port = 0; port < 2; ++port) {
    for (const auto& [id, record] : registry.all()) {
      if (record->saveToConfig[port] != 1 || record->type >= PARAM_DIRECT_REGISTER) continue;
      std::string text;
      // Values the file lacks are skipped; a custom parameter finds its own lines.
      if (!fileText(parser, port, *record, text)) continue;
      if (apply(port, record.get(), text) == ERR_OUT_OF_RANGE)
        pending.push_back({port, record.get(), std::move(text)});
    }
  }
  for (const Pending& p : pending) {
    if (apply(p.port, p.record, p.text) != ERR_OUT_OF_RANGE) continue;
    if (refused) refused->push_back(reportLine(p.port, *p.record, p.text));
  }
  // The port sections may move the active port (FG_PORT); one they set out of range does not
  // choose which registers are pushed.
  const int current = master.getCurrentPort();
  registry.writeAll(static_cast<unsigned int>(isValidPort(current) ? current : activePort));
  return 0;
}

}  // namespace velmora
