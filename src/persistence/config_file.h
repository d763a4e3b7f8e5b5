// Fg_ConfigFileParser: the camera configuration file (.mcf) of both ports, and the save and
// load walks over the registry that drive it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Fg_Log;
class Fg_StdMaster;
class ParameterRegistry;

namespace velmora {

// Numbers in our text files always use "." as the decimal point, whatever locale the host
// process runs in; nothing here reads or changes the process locale.
std::string formatFixed12(double value);    // as "%0.12lf" in the C locale
std::string formatGeneral12(double value);  // as "%.12g" in the C locale
// Leading blanks and a "+" are skipped; *end (when given) receives the first unused character.
bool parseDouble(const char* text, double* value, const char** end = nullptr);
// A decimal 32-bit integer, optionally surrounded by blanks; anything else is refused.
bool parseInt32(const char* text, int32_t* value);

// Copies a file name into a fixed field; a name that does not fit is refused (-6000) and the
// field keeps its old name, since a name cut short would name another file.
int storeFileName(char* field, size_t size, const char* name);

// Text files we read (.mcf, .lut) are far below these; a file above them, or anything that is
// not a regular file (a FIFO, a device, a directory), is refused whole before it is read.
constexpr size_t kMaxTextFileBytes = size_t{8} << 20;
constexpr size_t kMaxTextLineBytes = size_t{1} << 20;

// True for an existing regular file (a link is followed); never blocks on a FIFO.
bool isRegularFile(const char* name);
// The whole of a text file and its lines (views into the text, each with its line feed; a CR LF
// end reads as LF). False,
// with nothing read, for a name that is no regular file, cannot be read, or is longer than the
// limits above.
bool readTextFile(const char* name, std::string& text, std::vector<std::string_view>& lines);

// A file written beside its final name and renamed into place only once it is complete, so
// that a save failing part-way (full disk, size limit) leaves an existing file as it was.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile() { abandon(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // A link is followed, a dangling one too: the file it names is the one written.
  bool open(const char* finalName);
  std::FILE* get() const { return file; }
  // False, with nothing replaced, when any write failed or the rename is refused.
  bool commit();
  void abandon();

 private:
  bool commitInPlace();

  std::FILE* file = nullptr;
  std::string tempName;
  std::string finalName;
  // Set when no file can be made beside the target: the text is gathered here and written
  // over the old file only once complete, the old bytes restored if that write fails.
  char* memoryText = nullptr;
  size_t memorySize = 0;
};

}  // namespace velmora

class Fg_ConfigFileParser {
 public:
  // Reads fileName whole when it is an existing ".mcf" file (see isOpen); the writer passes no
  // name and calls setSaveFile.
  Fg_ConfigFileParser(Fg_Log* log, const char* fileName, bool readOnly);
  ~Fg_ConfigFileParser();
  Fg_ConfigFileParser(const Fg_ConfigFileParser&) = delete;
  Fg_ConfigFileParser& operator=(const Fg_ConfigFileParser&) = delete;

  static bool checkFileType(const char* fileName);
  static bool checkFileExist(const char* fileName);

  bool setSaveFile(const char* fileName);
  // Completes a save started by setSaveFile: false when the file could not be written whole.
  bool finishSave();

  void writeConfigFileHeader();
  void writeConfigFile(const char* key, const char* text);
  void writeConfigFileValue(const char* key, const char* text);
  void writeConfigFileIntKey(const char* key, int32_t value);
  void wrtiteConfigFileDoubleKey(const char* key, double value);
  void writePortSection(unsigned int port);

  // Lookups answer 0 or -8000 (out then reads "Error").
  int parseKeyFromLine(const char* key, std::string& out);
  int parseKey(const char* section, const char* key, std::string& out);
  int parseIntKey(const char* section, const char* key, int32_t* value);
  int parseDoubleKey(const char* section, const char* key, double* value);
  int parseIntKeyFromHeader(const char* key, int32_t* value);
  int parsePortIntKey(unsigned int port, const char* key, int32_t* value);
  int parsePortDoubleKey(unsigned int port, const char* key, double* value);
  int parsePortKey(unsigned int port, const char* key, std::string& out);

  // The first line after the first line containing `section` that begins with key and "="
  // (with its line end); false when there is none.
  bool findKeyLine(const char* section, std::string_view key, std::string& line) const;
  static const char* portSection(unsigned int port);

  bool isOpen() const { return loaded || file; }
  std::FILE* getFile() const { return file; }

 private:
  void writeText(const char* text);
  void indexLines();

  std::FILE* file = nullptr;
  Fg_Log* log;
  velmora::ReplacingFile saveFile;
  bool saving = false;
  // A file being read is read once and indexed: every lookup then costs a search, not a pass
  // over the file.
  bool loaded = false;
  std::string text;
  std::vector<std::string_view> lines;
  std::vector<std::pair<std::string_view, size_t>> keyLines;  // (text before "=", line), sorted
  mutable std::map<std::string, size_t, std::less<>> sectionLine;  // lines.size(): none
  size_t sectionLineOf(const char* section) const;
};

namespace velmora {

// Every parameter of both ports whose description marks it for the configuration file.
// 0, or -5001 when the file cannot be created or written whole.
int saveConfigFile(ParameterRegistry& registry, Fg_StdMaster& master, Fg_Log* log,
                   const char* fileName);
// 0, or -5000 (with the reason in *reason when given) for a file that cannot be read or is
// not this applet's; nothing is changed then. A value the parameter would refuse (out of its
// limits, no entry, not finite) is not applied: its "port key=value" goes into *refused.
// -7090 when the file would change a value that may not change while its port's DMA runs:
// nothing is changed, and *refused holds those values instead.
int loadConfigFile(ParameterRegistry& registry, Fg_StdMaster& master, Fg_Log* log,
                   const char* fileName, std::string* reason = nullptr,
                   std::vector<std::string>* refused = nullptr);

}  // namespace velmora
