/*
 * Parses the command-line short forms for simulated camera settings, encoder scans and gated
 * scans, and passes camera and signal settings to the simulator's board calls. Each option has the
 * form PORTS:rest. splitPorts takes the port part, pairsOf splits the rest into key=value pairs
 * checked against an allowed list, and number parses and range-checks one value. The encoder and
 * gate parsers return a signal description string plus a list of NAME=value assignments, together
 * with the ports they apply to. Malformed input throws HostError naming the option.
 */
#include "velmora_host/sim_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "velmora_host/errors.h"
#include "velmora_host/parameters.h"
#include "zefo_hw.h"

namespace velmora::host {

namespace {

// "A:rest" -> ports and rest; what names the option in messages.
std::vector<unsigned int> splitPorts(const std::string& text, const char* what,
                                     std::string& rest) {
  // The port part before the first colon is lowercased, so "A", "b" and "BOTH" all work, and "0"
  // and "1" pass through parsePort; "both:speed=100" gives {0,1} with rest "speed=100".
  const auto colon = text.find(':');
  if (colon == std::string::npos)
    throw HostError(std::string(what) + " \"" + text +
                    "\" names no port: write A:key=value,... (A, B or both)");
  std::string port = text.substr(0, colon);
  std::transform(port.begin(), port.end(), port.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  rest = text.substr(colon + 1);
  if (rest.empty()) throw HostError(std::string(what) + " \"" + text + "\" hold no key=value pair");
  if (port == "both") return {0, 1};
  if (const auto p = parsePort(port)) return {*p};
  throw HostError(std::string(what) + " \"" + text + "\": unknown port \"" +
                  text.substr(0, colon) + "\" (A, B or both)");
}

// key=value pairs of a short form; only the keys in `allowed`, each once.
std::map<std::string, std::string> pairsOf(const std::string& text, const char* what,
                                           const std::vector<std::string>& allowed) {
  std::map<std::string, std::string> pairs;
  std::stringstream in(text);
  std::string item;
  // Items are comma-separated, and a value keeps everything after its first '=', so "k=a=b" gives
  // "a=b"; an empty item between commas has no '=' and is refused.
  while (std::getline(in, item, ',')) {
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq);
    if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
      throw HostError(std::string(what) + ": \"" + item + "\" is no key=value pair");
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      std::string keys;
      for (const auto& k : allowed) keys += (keys.empty() ? "" : ", ") + k;
      throw HostError(std::string(what) + ": unknown key \"" + key + "\" (keys: " + keys + ")");
    }
    if (!pairs.emplace(key, item.substr(eq + 1)).second)
      throw HostError(std::string(what) + ": \"" + key + "\" given twice");
  }
  return pairs;
}

// Base 10 only, so "0x10" is refused here, unlike parseInteger; the key must be present, which is
// why callers test count first.
long number(const std::map<std::string, std::string>& pairs, const std::string& key, long lo,
            long hi, const char* what) {
  const std::string& text = pairs.at(key);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE)
    throw HostError(std::string(what) + ": " + key + "=" + text + " is not a whole number");
  if (v < lo || v > hi)
    throw HostError(std::string(what) + ": " + key + "=" + text + " is outside " +
                    std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

}  // namespace

CameraSettings parseCameraOption(const std::string& text) {
  CameraSettings camera;
  camera.ports = splitPorts(text, "camera settings", camera.settings);
  return camera;
}

ScanSetup parseEncoderOption(const std::string& text) {
  constexpr const char* what = "encoder";
  ScanSetup scan;
  std::string rest;
  scan.ports = splitPorts(text, what, rest);
  const auto pairs = pairsOf(rest, what, {"speed", "inputs", "downscale"});
  if (!pairs.count("speed")) throw HostError("encoder \"" + text + "\" gives no speed=TICKS_PER_S");
  const long speed = number(pairs, "speed", -100000000, 100000000, what);
  // The inputs default to 0/1 when not given.
  long a = 0, b = 1;
  if (pairs.count("inputs")) {
    const std::string& inputs = pairs.at("inputs");
    const auto slash = inputs.find('/');
    if (slash == std::string::npos)
      throw HostError("encoder: inputs=" + inputs + " is not two inputs A/B, such as 0/1");
    // Each half goes through number via a one-entry map, so both get the 0..7 check and the same
    // message format.
    a = number({{"inputs", inputs.substr(0, slash)}}, "inputs", 0, 7, what);
    b = number({{"inputs", inputs.substr(slash + 1)}}, "inputs", 0, 7, what);
    if (a == b) throw HostError("encoder: inputs=" + inputs + " names one input twice");
  }
  // "A:speed=5000,inputs=2/3" gives signals "encoder=2/3/5000" and sets FG_LINETRIGGERINSRC=2 and
  // FG_SHAFTENCODERINSRC=3.
  scan.signals = "encoder=" + std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(speed);
  scan.assignments = {"FG_LINETRIGGERMODE=2", "FG_LINETRIGGERINSRC=" + std::to_string(a),
                      "FG_SHAFTENCODERINSRC=" + std::to_string(b), "FG_SHAFTENCODERON=1"};
  if (pairs.count("downscale"))
    scan.assignments.push_back("FG_LINE_DOWNSCALE=" +
                               std::to_string(number(pairs, "downscale", 1, 1 << 20, what)));
  return scan;
}

ScanSetup parseGateOption(const std::string& text) {
  constexpr const char* what = "gate";
  ScanSetup scan;
  std::string rest;
  scan.ports = splitPorts(text, what, rest);
  const auto pairs = pairsOf(rest, what, {"input", "period", "length", "count", "start", "delay"});
  for (const char* key : {"input", "period", "length"})
    if (!pairs.count(key)) throw HostError("gate \"" + text + "\" gives no " + key + "=");
  const long input = number(pairs, "input", 0, 7, what);
  const long period = number(pairs, "period", 1, 1000000000, what);
  // The length is bounded by the period: period=100 allows length 1..100.
  const long length = number(pairs, "length", 1, period, what);
  scan.signals = "in" + std::to_string(input) + "=pulses/" + std::to_string(period) + "/" +
                 std::to_string(length);
  // count and start are positional, so start alone writes count as 0:
  // "input=1,period=100,length=10,start=5" gives "in1=pulses/100/10/0/5".
  if (pairs.count("count") || pairs.count("start"))
    scan.signals += "/" + (pairs.count("count")
                               ? std::to_string(number(pairs, "count", 0, 1000000000, what))
                               : std::string("0"));
  if (pairs.count("start"))
    scan.signals += "/" + std::to_string(number(pairs, "start", 0, 1000000000, what));
  // Image trigger mode 5: "Gate".
  scan.assignments = {"FG_IMGTRIGGERMODE=5", "FG_IMGTRIGGERINSRC=" + std::to_string(input)};
  if (pairs.count("delay"))
    scan.assignments.push_back("FG_IMGTRIGGERGATEDELAY=" +
                               std::to_string(number(pairs, "delay", 0, 1023, what)));
  return scan;
}

// Applies the settings port by port in list order; the first refusal throws, and ports handled
// before it keep their new settings. The message prefers the simulator's own text and otherwise
// describes the code.
void configureCamera(Applet& applet, const CameraSettings& camera) {
  for (unsigned int port : camera.ports) {
    const int r = ZefoSimConfigureCamera(applet.boardHandle(), port, camera.settings.c_str());
    if (r < 0) {
      const char* why = ZefoSimCameraMessage();
      throw HostError(std::string("the camera of port ") + portLetter(port) + " refuses \"" +
                          camera.settings + "\": " +
                          (why && *why ? std::string(why) : describeBoardError(r)),
                      r);
    }
  }
}

// One call configures the whole board, with the same message preference as configureCamera.
void configureSignals(Applet& applet, const std::string& settings) {
  const int r = ZefoSimConfigureSignals(applet.boardHandle(), settings.c_str());
  if (r < 0) {
    const char* why = ZefoSimSignalsMessage();
    throw HostError("the trigger board refuses the signals \"" + settings + "\": " +
                        (why && *why ? std::string(why) : describeBoardError(r)),
                    r);
  }
}

}  // namespace velmora::host
