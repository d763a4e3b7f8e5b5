// Fg_ConfigFileParser: the camera configuration file (.mcf) of both ports, and the save and
// load walks over the registry that drive it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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

// One line with its line feed (a CR LF end is handed back as a plain LF); false at the end
// of the file. Lines have no length limit.
bool readTextLine(std::FILE* file, std::string& line);

// A file written beside its final name and renamed into place only once it is complete, so
// that a save failing part-way (full disk, size limit) leaves an existing file as it was.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile() { abandon(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool open(const char* finalName);
  std::FILE* get() const { return file; }
  // False, with nothing replaced, when any write failed or the rename is refused.
  bool commit();
  void abandon();

 private:
  std::FILE* file = nullptr;
  std::string tempName;
  std::string finalName;
};

}  // namespace velmora

class Fg_ConfigFileParser {
 public:
  // Opens fileName for reading when it is an existing ".mcf" file; the writer passes no name
  // and calls setSaveFile.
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

  std::FILE* getFile() const { return file; }

 private:
  void writeText(const char* text);
  static const char* portSection(unsigned int port);

  std::FILE* file = nullptr;
  Fg_Log* log;
  velmora::ReplacingFile saveFile;
  bool saving = false;
};

namespace velmora {

// Every parameter of both ports whose description marks it for the configuration file.
// 0, or -5001 when the file cannot be created or written whole.
int saveConfigFile(ParameterRegistry& registry, Fg_StdMaster& master, Fg_Log* log,
                   const char* fileName);
// 0, or -5000 (with the reason in *reason when given) for a file that cannot be read or is
// not this applet's; nothing is changed then.
int loadConfigFile(ParameterRegistry& registry, Fg_StdMaster& master, Fg_Log* log,
                   const char* fileName, std::string* reason = nullptr);

}  // namespace velmora
