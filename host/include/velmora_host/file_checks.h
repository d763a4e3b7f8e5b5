// Why the applet refuses a file: the applet answers a whole class of causes with one code
// (-5000 for any configuration file it cannot use), so the host looks at the file itself.
#pragma once

#include <string>

namespace velmora::host {

enum class FileKind {
  Configuration,   // camera configuration file: the name contains ".mcf"
  KneeLut,         // knee LUT curve: the name contains ".lut"
  ReferenceImage,  // shading reference image: ".tif"/".tiff" or ".bmp" in the name
};

enum class FileUse { Read, Write };

// The first cause found for which the applet cannot use `path` in this way, as a short
// clause ("no such file", "the name must contain \".mcf\"", "permission denied",
// "not a configuration file of this applet (Hersteller 'X')", "line 7 is malformed: ..."),
// or the empty text when the host sees nothing wrong. Content is checked only for reading.
std::string fileProblem(FileKind kind, FileUse use, const std::string& path);

// The errno that fits the cause fileProblem() reports: ENOENT, EACCES, EISDIR and the like
// from the file system, EINVAL for a name or a content the applet refuses, 0 for none.
int fileProblemErrno(FileKind kind, FileUse use, const std::string& path);

// The applet accepts a knee LUT file whatever it holds and fills points it does not find with
// 0; this finds what such a load would lose: the first malformed point line, a missing
// section or missing points of the port's curve ("[gray]" for a grey port). Empty when the
// file holds every point.
std::string kneeLutContentProblem(const std::string& path, const std::string& section = "[gray]",
                                  int points = 1025);

}  // namespace velmora::host
