/*
 * Prepares a port for a velmorasrc and reads back the picture format it will deliver.
 * applyPortSetup works in a fixed order: pacing, then each ';'-separated camera option, then the
 * signals, then the configuration file, then the settings. Settings are split by splitAssignments
 * and resolved through a ParameterCatalog, and the first refusal throws HostError. portFormat
 * reads the geometry and trigger parameters, using fallbacks when an integer get fails. From these
 * it derives whether pictures come at a fixed rate, and pictureNs turns that into a period.
 */
#include "port_setup.h"

#include <cctype>
#include <cmath>

#include "velmora_host/errors.h"
#include "velmora_host/file_checks.h"
#include "velmora_host/parameters.h"
#include "velmora_host/sim_options.h"
#include "velmora_params.h"
#include "zefo_hw.h"

namespace velmora::gst {

namespace {

// Text of spaces only gives an empty string.
std::string trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// "  FG_NAME=" at pos, or nothing more up to the next comma or the end.
bool startsAssignment(const std::string& text, size_t pos) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  // A comma followed only by spaces, or by another comma, or by the end, still splits, and the
  // empty item is then dropped.
  if (pos == text.size() || text[pos] == ',') return true;
  const size_t start = pos;
  while (pos < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_'))
    ++pos;
  // A name needs at least one letter, digit or underscore directly followed by '='. In
  // "FG_B=Gated, GrabberControlled" no '=' follows the comma, so it stays inside the value.
  return pos > start && pos < text.size() && text[pos] == '=';
}

// Empty parts are kept: "a;;b" gives "a", "", "b", and empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Any negative return yields the fallback instead of v.
int32_t getInt(host::Applet& applet, int id, unsigned int port, int32_t fallback) {
  int32_t v = 0;
  return applet.exports().Fg_getParameterWithType(applet.fg(), id, &v, port,
                                                  FG_PARAM_TYPE_INT32_T) < 0
             ? fallback
             : v;
}

}  // namespace

std::vector<std::string> splitAssignments(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // i equal to the size closes the last item. "FG_A=1,FG_B=Gated, GrabberControlled" gives
    // "FG_A=1" and "FG_B=Gated, GrabberControlled".
    if (i < text.size() && !(text[i] == ',' && startsAssignment(text, i + 1))) continue;
    const std::string item = trimmed(text.substr(start, i - start));
    if (!item.empty()) out.push_back(item);
    start = i + 1;
  }
  return out;
}

void applyPortSetup(host::Applet& applet, const PortSetup& setup) {
  ZefoSimSetPacing(applet.boardHandle(), setup.pacing ? 1 : 0);
  for (const std::string& part : split(setup.camera, ';')) {
    const std::string text = trimmed(part);
    if (text.empty()) continue;
    // Without a port in front ("A:", "B:", "both:") the text is for the element's own port.
    const size_t colon = text.find(':');
    // A colon counts as a port prefix only before the first '='. "B:light=0.5" keeps its port,
    // while "light=0.5" becomes "A:light=0.5" on port A.
    const bool hasPort = colon != std::string::npos && text.find('=') > colon;
    host::configureCamera(
        applet, host::parseCameraOption(
                    hasPort ? text : std::string(1, host::portLetter(setup.port)) + ":" + text));
  }
  if (!trimmed(setup.signals).empty()) host::configureSignals(applet, trimmed(setup.signals));
  if (!setup.config.empty()) {
    // After a refusal, fileProblem names a file cause when it finds one, with the applet's code in
    // parentheses.
    const int r = applet.exports().Fg_loadConfig(applet.fg(), setup.config.c_str());
    if (r < 0) {
      const std::string problem =
          host::fileProblem(host::FileKind::Configuration, host::FileUse::Read, setup.config);
      throw host::HostError(
          "cannot load " + setup.config + ": " +
              (problem.empty() ? host::describeAnyError(r)
                               : problem + " (" + host::describeAnyError(r) + ")"),
          r);
    }
  }
  const std::vector<std::string> assignments = splitAssignments(setup.settings);
  if (assignments.empty()) return;
  // The catalog is built only when there are settings to resolve.
  const host::ParameterCatalog catalog(applet, setup.port);
  for (const std::string& assignment : assignments) {
    const size_t eq = assignment.find('=');
    // An assignment with no '=' or an empty name resolves to nothing and throws.
    const host::ParameterDescription* p = eq == std::string::npos || eq == 0
                                              ? nullptr
                                              : catalog.find(trimmed(assignment.substr(0, eq)));
    if (!p) throw host::HostError(assignment + " names no parameter", ERR_INVALID_PARAMETER);
    const host::WriteResult w =
        host::writeValue(applet, *p, setup.port, trimmed(assignment.substr(eq + 1)));
    if (w.code < 0)
      throw host::HostError(host::refusalText(applet, *p, setup.port, assignment, w), w.code);
  }
}

// With lineNs 50000, height 1000 and selectPeriod 2, pictures come every 100,000,000 ns.
uint64_t PortFormat::pictureNs() const {
  if (!fixedRate) return 0;
  return lineNs * static_cast<uint64_t>(geometry.height) * static_cast<uint64_t>(selectPeriod);
}

PortFormat portFormat(host::Applet& applet, unsigned int port) {
  PortFormat f;
  f.geometry = host::frameGeometry(applet, port);
  if (f.geometry.bytesPerPixel > 2)
    throw host::HostError(std::string("port ") + host::portLetter(port) +
                          " delivers colour; velmorasrc gives grey pictures only");
  const int32_t lineMode = getInt(applet, FG_LINETRIGGERMODE, port, GRABBER_CONTROLLED);
  const int32_t imageMode = getInt(applet, FG_IMGTRIGGERMODE, port, FREE_RUN);
  // The selector period is at least 1, even when the port reads 0 or less.
  f.selectPeriod = std::max(1, getInt(applet, FG_IMG_SELECT_PERIOD, port, 1));
  if (lineMode == GRABBER_CONTROLLED || lineMode == GRABBER_CONTROLLED_GATED) {
    double periodUs = 0;
    // The period is read in microseconds and rounded to nanoseconds, so 12.3456 µs becomes 12346
    // ns; a failed or non-positive read leaves lineNs at 0.
    if (applet.exports().Fg_getParameterWithType(applet.fg(), FG_LINEPERIODE, &periodUs, port,
                                                 FG_PARAM_TYPE_DOUBLE) >= 0 &&
        periodUs > 0)
      f.lineNs = static_cast<uint64_t>(std::llround(periodUs * 1000.0));
  }
  // A gate or an image trigger starts the pictures whenever its input says.
  f.fixedRate = f.lineNs > 0 && lineMode == GRABBER_CONTROLLED && imageMode == FREE_RUN;
  return f;
}

}  // namespace velmora::gst
