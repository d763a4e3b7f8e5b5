// The view's HTTP API over the applet: parameters, pictures, plots, configuration, the
// simulated board's settings, and the long jobs (calibration, recording).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "parameter_json.h"
#include "server.h"
#include "velmora.h"
#include "velmora_host/configuration.h"
#include "velmora_host/errors.h"
#include "velmora_host/file_grab.h"
#include "velmora_host/image_file.h"
#include "velmora_host/shading_calibration.h"
#include "zefo_hw.h"

namespace velmora::view {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// kDefaultMaxSide is the frame size when the query gives no maxSide. kMaxSettingsText caps the
// settings text, and kMaxRecordedPictures caps one recording's picture count.
constexpr int kDefaultMaxSide = 2048;
constexpr size_t kMaxSettingsText = 4096;
constexpr int kMaxRecordedPictures = 100000;

void reply(HttpResponse& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// {"error": {"message": ...}}; with an applet's error, its code, name and message, and the
// text as "detail".
void fail(HttpResponse& res, int status, const std::string& message, json error = nullptr) {
  // An applet error object keeps its own "message", and the caller's text goes into "detail".
  // Without one, the caller's text becomes "message".
  json e = error.is_object() ? std::move(error) : json::object();
  e[e.contains("message") ? "detail" : "message"] = message;
  reply(res, status, {{"error", e}});
}

// The applet's refusal: its code, name and message.
void refuse(HttpResponse& res, int code, json extra = json::object()) {
  // Applet refusals always answer 422, with the code's JSON under "error" merged into whatever
  // extra fields the caller passes.
  extra["error"] = errorJson(code);
  reply(res, 422, extra);
}

std::optional<json> jsonBody(const HttpRequest& req, HttpResponse& res) {
  // Parsing with exceptions off: bad JSON comes back as a discarded value and gets 400 instead of
  // throwing.
  json j = json::parse(req.message.body(), nullptr, false);
  if (j.is_discarded()) {
    fail(res, 400, "the request body is not valid JSON");
    return std::nullopt;
  }
  if (!j.is_object()) {
    fail(res, 400, "the request body must be a JSON object");
    return std::nullopt;
  }
  return j;
}

std::optional<unsigned int> portOfBody(const json& j, HttpResponse& res) {
  const auto it = j.find("port");
  // Only the integers 0 and 1 pass. A string such as "A" or a fraction such as 0.5 is refused
  // here, although the query form accepts letters.
  if (it == j.end() || !(it->is_number_unsigned() || it->is_number_integer()) ||
      it->get<int64_t>() < 0 || it->get<int64_t>() > 1) {
    fail(res, 400, "\"port\" must be 0 (port A) or 1 (port B)");
    return std::nullopt;
  }
  return static_cast<unsigned int>(it->get<int64_t>());
}

std::optional<unsigned int> portOfQuery(const HttpRequest& req, HttpResponse& res) {
  const auto port = host::parsePort(req.get_param_value("port"));
  if (!port) fail(res, 400, "the query needs port=0 or port=1 (or A, B)");
  return port;
}

std::optional<std::string> settingsOfBody(const json& j, HttpResponse& res) {
  const auto it = j.find("settings");
  // A missing key, a non-string value or text longer than 4096 bytes all give the same 400.
  if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().size() > kMaxSettingsText) {
    fail(res, 400, "\"settings\" must be a text of key=value pairs of at most 4096 bytes");
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string readFile(const fs::path& path) {
  // A file that cannot be opened yields an empty string, with no error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(const std::string& s) {
  // Only spaces and tabs are trimmed; an all-blank string gives "".
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool looselyEqual(const std::string& a, const std::string& b) {
  const std::string x = trimmed(a), y = trimmed(b);
  // Trims, then compares case-insensitively: " Mono8 " equals "mono8", but "Mono 8" does not.
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char c, char d) {
           return std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(d));
         });
}

// A string parameter with a file filter names a file the applet opens.
bool namesFile(const host::ParameterDescription& p) {
  return p.type == host::ParamType::String && !p.fileFilter.empty();
}

// The applet's actions that open the files named by the port's file parameters.
bool opensFiles(const host::ParameterDescription& p) {
  return p.fgName == "FG_KNEE_LUT_SAVE_LOAD_FILE" || p.fgName == "FG_LINESHADING_LOAD_FROM_FILE";
}

// The applet stores a blank for "no file".
bool blank(const std::string& name) { return trimmed(name).empty(); }

// The number a requested value stands for, for the comparisons below; nullopt for a string,
// or an entry name that is no entry.
std::optional<double> numberOf(const host::ParameterDescription& p, const json& value) {
  // A JSON number is taken as it is. A string is looked up first by exact entry name or
  // description, then by the loose comparison, so exact matches win over looser ones.
  if (value.is_number()) return value.get<double>();
  if (p.type != host::ParamType::Enum || !value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  for (const auto& e : p.entries)
    if (e.name == text || (!e.description.empty() && e.description == text)) return e.value;
  for (const auto& e : p.entries)
    if (looselyEqual(e.name, text) || (!e.description.empty() && looselyEqual(e.description, text)))
      return e.value;
  return std::nullopt;
}

// What the applet would answer for the value once the port is stopped, from the limits and
// entries the port reports now: checked first, a refused value costs no restart.
int precheck(const host::ParameterDescription& p, const json& now, const json& value) {
  // Read-only parameters are refused before the value is looked at. A value whose number cannot be
  // found passes here and is left for the write to judge.
  if (!now["access"]["write"].get<bool>()) return ERR_READ_ONLY;
  const auto v = numberOf(p, value);
  switch (p.type) {
    case host::ParamType::Int: {
      if (!v) return 0;
      const json& l = now["limits"];
      if (*v < l["min"].get<double>() || *v > l["max"].get<double>()) return ERR_OUT_OF_RANGE;
      // As the applet checks it: the value itself a multiple of the step.
      const int64_t step = p.intStep;
      // The remainder applies to the value itself, not to its distance from min: with step 4, the
      // value 10 leaves 2 and is refused, while 12 passes.
      if (step > 1 && static_cast<int64_t>(*v) % step != 0) return ERR_NOT_ON_STEP;
      return 0;
    }
    case host::ParamType::Double: {
      if (!v) return 0;
      const json& l = now["limits"];
      // NaN compares false against both limits, so it is tested by itself.
      if (std::isnan(*v) || *v < l["min"].get<double>() || *v > l["max"].get<double>())
        return ERR_OUT_OF_RANGE;
      return 0;
    }
    case host::ParamType::Enum: {
      if (!v) return 0;
      // The numeric value must match an entry's value exactly.
      for (const auto& e : p.entries)
        if (e.value == *v) return 0;
      return ERR_OUT_OF_RANGE;
    }
    default: return 0;
  }
}

bool sameValue(const host::ParameterDescription& p, const json& current, const json& value) {
  // A null current value never equals anything, so the write goes ahead.
  if (current.is_null()) return false;
  if (current.is_string()) return value.is_string() && current.get<std::string>() == value.get<std::string>();
  const auto v = numberOf(p, value);
  return v && current.is_number() && current.get<double>() == *v;
}

json uniformityJson(const host::ColumnUniformity& u) {
  return {{"columns", u.columns},         {"mean", u.mean},
          {"minimum", u.minimum},         {"maximum", u.maximum},
          {"sigmaPercent", u.sigmaPercent}, {"sigmaLsb8", u.sigmaLsb8},
          {"peakToPeakLsb8", u.peakToPeakLsb8}};
}

const char* contentTypeOf(host::ImageFormat format) {
  switch (format) {
    case host::ImageFormat::Png: return "image/png";
    case host::ImageFormat::Tiff: return "image/tiff";
    case host::ImageFormat::Pgm: return "image/x-portable-graymap";
  }
  return "application/octet-stream";
}

}  // namespace

// Returns the first file parameter whose stored, non-blank name lies outside the --files folder,
// as "NAME: reason". Parameters that cannot be read are skipped, and "" means every stored name
// passed.
std::string ViewServer::fileProblem(const host::ParameterCatalog& catalog, unsigned int port) {
  for (const auto& p : catalog.all()) {
    if (!namesFile(p)) continue;
    std::string name, why;
    if (host::readValue(applet_, p, port, name) < 0 || blank(name)) continue;
    if (!files_.resolve(name, why)) return p.fgName + ": " + why;
  }
  return "";
}

void ViewServer::getState(const Request&, Response& res) { reply(res, 200, stateJson()); }

void ViewServer::getParameters(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  const auto lock = lockApplet(res);
  if (!lock) return;
  const host::ParameterCatalog catalog(applet_, *port);
  json list = json::array();
  for (const auto& p : catalog.all()) list.push_back(parameterJson(applet_, p, *port));
  reply(res, 200, list);
}

void ViewServer::postParameter(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  const auto name = body->find("name");
  if (name == body->end() || !name->is_string()) {
    fail(res, 400, "\"name\" must be a parameter name such as \"FG_WIDTH\"");
    return;
  }
  const auto value = body->find("value");
  if (value == body->end()) {
    fail(res, 400, "\"value\" is missing");
    return;
  }
  const auto lock = lockApplet(res);
  if (!lock) return;
  const host::ParameterCatalog catalog(applet_, *port);
  const host::ParameterDescription* p = catalog.find(name->get<std::string>());
  // The name must match fgName exactly; a catalog entry found under another spelling is reported
  // as no parameter.
  if (!p || p->fgName != name->get_ref<const std::string&>()) {
    fail(res, 400, "no parameter named \"" + name->get<std::string>() + "\" on port " +
                       host::portLetter(*port));
    return;
  }
  std::string text, problem;
  // valueText turns the JSON value into the applet's text form, or fills problem with the reason.
  if (!valueText(*p, *value, text, problem)) {
    fail(res, 400, problem);
    return;
  }
  const json now = parameterJson(applet_, *p, *port);
  json answer = {{"port", *port}, {"name", p->fgName}, {"value", now["value"]}};
  // A blank file name means "no file" and skips the folder check.
  if (namesFile(*p) && !blank(text)) {
    std::string why;
    if (!files_.resolve(text, why)) {
      answer["error"] = {{"message", p->fgName + ": " + why}};
      reply(res, 403, answer);
      return;
    }
  }
  // An action that opens files rechecks every file name already stored on the port, since those
  // names are what the action opens.
  if (opensFiles(*p)) {
    if (const std::string why = fileProblem(catalog, *port); !why.empty()) {
      answer["error"] = {{"message", why}};
      reply(res, 403, answer);
      return;
    }
  }
  // Values the type cannot hold are refused as the write would refuse them, without a stop.
  if (p->type == host::ParamType::Enum && !numberOf(*p, *value)) {
    answer["error"] = {{"message", p->fgName + ": not an entry"}};
    reply(res, 400, answer);
    return;
  }
  // Integers beyond 32 bits are refused before the write; for example 3e9 exceeds INT32_MAX.
  if (p->type == host::ParamType::Int &&
      (value->get<double>() < INT32_MIN || value->get<double>() > INT32_MAX)) {
    answer["error"] = {{"message", p->fgName + ": not a 32-bit integer"}};
    reply(res, 400, answer);
    return;
  }
  // A negative precheck code is answered as an applet refusal (422), with no stop or write.
  if (const int code = precheck(*p, now, *value); code < 0) {
    refuse(res, code, answer);
    return;
  }
  // Write-only parameters are actions: each write counts, equal or not.
  if (now["access"]["read"].get<bool>() && sameValue(*p, now["value"], *value)) {
    answer["unchanged"] = true;
    reply(res, 200, answer);
    return;
  }
  // A parameter that cannot change while the port acquires is written between a stop and a
  // restart, so the view does not make the user stop the port by hand for it; the restart
  // also picks up a new geometry.
  const bool whileAcquiring = now["access"]["whileAcquiring"].get<bool>();
  std::vector<unsigned int> pause;
  if (!whileAcquiring) pause.push_back(*port);
  host::WriteResult written;
  // The problems withStopped returns come back to the client as "warnings" and do not make the
  // request fail.
  const auto problems = withStopped(pause, [&] {
    tracked([&] { written = host::writeValue(applet_, *p, *port, text); });
  });
  // Reported as changed whatever the write's outcome, since a failed write may still have stopped
  // and restarted the port. The answer then carries the value read back after the write.
  changed();
  answer["value"] = valueJson(applet_, *p, *port);
  if (!problems.empty()) answer["warnings"] = problems;
  // A write's problem text answers 400 first; only without one does a negative code give a 422
  // refusal.
  if (!written.problem.empty()) {
    answer["error"] = {{"message", p->fgName + ": " + written.problem}};
    reply(res, 400, answer);
    return;
  }
  if (written.code < 0) {
    refuse(res, written.code, answer);
    return;
  }
  reply(res, 200, answer);
}

void ViewServer::getFrame(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  int maxSide = kDefaultMaxSide;
  // The value is clamped to 16..8192, and text atoi cannot read gives 0 and so 16. Frames come
  // from the live port without the applet lock.
  if (req.has_param("maxSide")) maxSide = std::clamp(std::atoi(req.get_param_value("maxSide").c_str()), 16, 8192);
  int64_t picture = 0;
  const auto jpeg = live_[*port]->latestJpeg(maxSide, picture);
  if (!jpeg) {
    fail(res, 404, std::string("no picture yet on port ") + host::portLetter(*port));
    return;
  }
  res.set_header("X-Velmora-Picture", std::to_string(picture));
  res.set_content(*jpeg, "image/jpeg");
}

void ViewServer::getStats(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  std::shared_ptr<const Frame> frame;
  const auto stats = live_[*port]->latestStats(frame);
  if (!frame) {
    fail(res, 404, std::string("no picture yet on port ") + host::portLetter(*port));
    return;
  }
  int line = frame->height / 2;
  if (req.has_param("line")) {
    const std::string text = req.get_param_value("line");
    // Only digits, at most nine of them, so atoi cannot overflow int.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      fail(res, 400, "line must be a line number of the picture");
      return;
    }
    // A line beyond a picture that became shorter shows the last one.
    line = std::min(std::atoi(text.c_str()), frame->height - 1);
  }
  reply(res, 200,
        {{"port", *port},
         {"picture", frame->picture},
         {"width", frame->width},
         {"height", frame->height},
         {"bytesPerPixel", frame->bytesPerPixel},
         {"fullScale", frame->fullScale},
         {"min", stats->min},
         {"max", stats->max},
         {"mean", stats->mean},
         {"histogram", stats->histogram},
         {"line", line},
         {"profile", lineProfile(*frame, line)}});
}

void ViewServer::getSnapshot(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  const auto format = host::parseImageFormat(req.has_param("format") ? req.get_param_value("format") : "png");
  if (!format) {
    fail(res, 400, "format must be png, tiff or pgm");
    return;
  }
  const auto frame = live_[*port]->latest();
  if (!frame) {
    fail(res, 404, std::string("no picture yet on port ") + host::portLetter(*port));
    return;
  }
  // scratch_ is incremented for every temporary file, so files written one after another never
  // share a name.
  const fs::path file = fs::path(tempDir_.path) /
                        ("snapshot-" + std::to_string(++scratch_) + "." + host::extensionOf(*format));
  try {
    host::writeGreyImage(file.string(), *format, frame->width, frame->height, frame->bytesPerPixel,
                         frame->data.data());
  } catch (const host::HostError& e) {
    fail(res, 500, e.what());
    return;
  }
  // The file is read into memory and removed before the reply; a failed remove is ignored.
  std::string content = readFile(file);
  std::error_code ec;
  fs::remove(file, ec);
  res.set_header("X-Velmora-Picture", std::to_string(frame->picture));
  res.set_header("Content-Disposition",
                 "attachment; filename=\"" + host::frameFileName(*port, frame->picture, *format) + "\"");
  res.set_content(std::move(content), contentTypeOf(*format));
}

void ViewServer::getLut(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  const auto lock = lockApplet(res);
  if (!lock) return;
  json answer = {{"port", *port},
                 {"fullScale", host::kneeFullScale(applet_, *port)},
                 {"table", kneeTables_[*port]}};
  try {
    // A curve that cannot be read still answers 200: the curve is empty and its error code is
    // under "curveError".
    answer["curve"] = host::readKneeCurve(applet_, *port, 0);
  } catch (const host::HostError& e) {
    answer["curve"] = json::array();
    answer["curveError"] = errorJson(e.code());
  }
  reply(res, 200, answer);
}

void ViewServer::getShading(const Request& req, Response& res) {
  const auto port = portOfQuery(req, res);
  if (!port) return;
  const auto lock = lockApplet(res);
  if (!lock) return;
  const auto& c = shading_[*port];
  // Without downloaded shading data, the port answers with downloaded false and no tables.
  if (!c) {
    reply(res, 200, {{"port", *port}, {"downloaded", false}});
    return;
  }
  reply(res, 200,
        {{"port", *port},
         {"downloaded", true},
         {"shift", c->shift},
         {"offsets", c->offsets},
         {"gains", c->gains}});
}

void ViewServer::postAcquisition(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  const auto run = body->find("run");
  if (run == body->end() || !run->is_boolean()) {
    fail(res, 400, "\"run\" must be true (start) or false (stop)");
    return;
  }
  const auto lock = lockApplet(res);
  if (!lock) return;
  LivePort& live = *live_[*port];
  if (run->get<bool>()) {
    try {
      live.start();
    } catch (const host::HostError& e) {
      // Only a negative code is turned into an applet error object; otherwise the text alone is
      // the message.
      fail(res, 422, e.what(), e.code() < 0 ? errorJson(e.code()) : json::object());
      return;
    }
  } else {
    live.stop();
  }
  changed();
  reply(res, 200, statusJson(live.status()));
}

void ViewServer::postConfigSave(const Request&, Response& res) {
  const fs::path file = fs::path(tempDir_.path) / ("save-" + std::to_string(++scratch_) + ".mcf");
  const auto lock = lockApplet(res);
  if (!lock) return;
  // The applet writes the configuration to a private file, which is read and then removed whether
  // or not the save worked.
  const int r = applet_.exports().Fg_saveConfig(applet_.fg(), file.c_str());
  std::string content;
  if (r >= 0) content = readFile(file);
  std::error_code ec;
  fs::remove(file, ec);
  if (r < 0) {
    refuse(res, r);
    return;
  }
  res.set_header("Content-Disposition", "attachment; filename=\"velmora.mcf\"");
  res.set_content(content, "application/octet-stream");
}

void ViewServer::postConfigLoad(const Request& req, Response& res) {
  const std::string& upload = req.message.body();
  if (upload.empty()) {
    fail(res, 400, "the request body must be the configuration file (.mcf)");
    return;
  }
  const auto lock = lockApplet(res);
  if (!lock) return;
  // A configuration may name files too: each one must lie inside --files, as when typed in.
  {
    // The set holds the names of every file parameter and file-opening action on both ports, the
    // only assignments whose values are checked.
    std::set<std::string> fileNames;
    for (unsigned int port : {0u, 1u}) {
      const host::ParameterCatalog catalog(applet_, port);
      for (const auto& p : catalog.all())
        if (namesFile(p) || opensFiles(p)) fileNames.insert(p.fgName);
    }
    // NAME=VALUE; assignments, scanned by hand: a library regex recurses per character and a
    // long upload would overflow the stack.
    size_t at = 0;
    // Example: "FG_LUT_FILE = '/tmp/a.lut';" gives the name FG_LUT_FILE and, after trimming and
    // unquoting, the value /tmp/a.lut. The value ends at ';', CR or LF, or at the end of the
    // upload.
    while ((at = upload.find("FG_", at)) != std::string::npos) {
      size_t end = at + 3;
      while (end < upload.size() && (std::isupper(static_cast<unsigned char>(upload[end])) ||
                                     std::isdigit(static_cast<unsigned char>(upload[end])) || upload[end] == '_'))
        ++end;
      const std::string name = upload.substr(at, end - at);
      // Scanning resumes right after the name, whether or not an assignment follows.
      at = end;
      while (end < upload.size() && (upload[end] == ' ' || upload[end] == '\t')) ++end;
      if (end >= upload.size() || upload[end] != '=' || !fileNames.count(name)) continue;
      const size_t stop = upload.find_first_of(";\r\n", end + 1);
      std::string value = trimmed(upload.substr(end + 1, (stop == std::string::npos ? upload.size() : stop) - end - 1));
      // A matching pair of single or double quotes around the value is removed before the check.
      if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (blank(value)) continue;
      std::string why;
      if (!files_.resolve(value, why)) {
        reply(res, 403, {{"loaded", false}, {"error", {{"message", name + ": " + why}}}});
        return;
      }
    }
  }
  const fs::path file = fs::path(tempDir_.path) / ("load-" + std::to_string(++scratch_) + ".mcf");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(upload.data(), static_cast<std::streamsize>(upload.size()));
    if (!out.flush()) {
      fail(res, 500, "cannot store the uploaded file");
      return;
    }
  }
  int r = 0;
  // A load may touch both ports, so both are stopped around it.
  const auto problems = withStopped({0, 1}, [&] {
    tracked([&] {
      try {
        host::loadConfiguration(applet_, file.string());
      } catch (const host::HostError& e) {
        // A HostError without a negative code is reported as ERR_CONFIG_FILE, so any failure still
        // yields a negative r.
        r = e.code() < 0 ? e.code() : ERR_CONFIG_FILE;
      }
    });
  });
  std::error_code ec;
  fs::remove(file, ec);
  changed();
  json answer = {{"loaded", r >= 0}};
  if (!problems.empty()) answer["warnings"] = problems;
  if (r < 0) {
    refuse(res, r, answer);
    return;
  }
  reply(res, 200, answer);
}

void ViewServer::postCamera(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  const auto settings = settingsOfBody(*body, res);
  if (!settings) return;
  // The simulated camera reads the picture of its "file" key: a file name like any other.
  for (size_t at = 0; at <= settings->size();) {
    const size_t end = std::min(settings->find(',', at), settings->size());
    const std::string item = settings->substr(at, end - at);
    at = end + 1;
    const auto eq = item.find('=');
    if (eq == std::string::npos || trimmed(item.substr(0, eq)) != "file") continue;
    const std::string name = trimmed(item.substr(eq + 1));
    std::string why;
    if (!name.empty() && !files_.resolve(name, why)) {
      fail(res, 403, "file: " + why);
      return;
    }
  }
  const auto lock = lockApplet(res);
  if (!lock) return;
  const int r = ZefoSimConfigureCamera(applet_.boardHandle(), *port, settings->c_str());
  // The state lock is taken while the applet lock is still held, as in postSignals and
  // postCalibrate.
  std::lock_guard state(stateMutex_);
  if (r < 0) {
    json answer = {{"port", *port}, {"settings", camera_[*port].text()}};
    answer["error"] = errorJson(r);
    // The board's own reason (the key or value it refused), from this thread's last call.
    if (const char* why = ZefoSimCameraMessage(); why && *why) answer["error"]["detail"] = why;
    reply(res, 422, answer);
    return;
  }
  // The board applies settings on top of the camera's current ones; so does this record.
  camera_[*port].apply(*settings);
  ++revision_;
  stateMessage_.reset();
  reply(res, 200, {{"port", *port}, {"settings", camera_[*port].text()}});
}

void ViewServer::postSignals(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto settings = settingsOfBody(*body, res);
  if (!settings) return;
  const auto lock = lockApplet(res);
  if (!lock) return;
  const int r = ZefoSimConfigureSignals(applet_.boardHandle(), settings->c_str());
  std::lock_guard state(stateMutex_);
  if (r < 0) {
    refuse(res, r, {{"settings", signals_.text()}});
    return;
  }
  signals_.apply(*settings);
  ++revision_;
  stateMessage_.reset();
  reply(res, 200, {{"settings", signals_.text()}});
}

void ViewServer::postCalibrate(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  host::ShadingCalibrationRequest request;
  request.port = *port;
  // Without a "frames" field, each average uses 8 pictures.
  request.frames = 8;
  if (const auto frames = body->find("frames"); frames != body->end()) {
    if (!frames->is_number_integer() || frames->get<int64_t>() < 1 || frames->get<int64_t>() > 64) {
      fail(res, 400, "\"frames\" must be a count of 1 to 64 pictures per average");
      return;
    }
    request.frames = frames->get<int>();
  }
  // The references stay in the private folder: the applet's shading names point at them.
  const std::string letter(1, host::portLetter(*port));
  request.darkPath = (fs::path(tempDir_.path) / ("dark" + letter + ".tif")).string();
  request.brightPath = (fs::path(tempDir_.path) / ("bright" + letter + ".tif")).string();
  const auto lock = lockApplet(res);
  if (!lock) return;
  {
    // The other port keeps drawing: the pictures and the state need no applet lock.
    std::lock_guard state(stateMutex_);
    // The job is marked running under the state lock only, so state readers see it while the
    // applet stays locked for the calibration.
    job_ = Job{"calibrate", *port, true, 0, 0, "", "", Clock::now(), {}};
    stateMessage_.reset();
  }
  host::ShadingCalibrationResult result;
  std::string failure;
  int code = 0;
  // The calibration grabs on its own: the port's live acquisition pauses meanwhile.
  const auto problems = withStopped({*port}, [&] {
    tracked([&] {
      try {
        result = host::calibrateShading(applet_, request);
      } catch (const host::HostError& e) {
        failure = e.what();
        code = e.code();
      }
    });
  });
  json answer = {{"port", *port}};
  if (!problems.empty()) answer["warnings"] = problems;
  {
    std::lock_guard state(stateMutex_);
    job_.running = false;
    job_.ended = Clock::now();
    job_.error = failure;
    // Only a successful calibration updates the camera record with the settings it used.
    if (failure.empty()) camera_[*port].apply(request.checkCamera);
    ++revision_;
    stateMessage_.reset();
  }
  if (!failure.empty()) {
    answer["error"] = code < 0 ? errorJson(code) : json::object();
    answer["error"][code < 0 ? "detail" : "message"] = failure;
    reply(res, 422, answer);
    return;
  }
  answer["dark"] = uniformityJson(result.dark);
  answer["bright"] = uniformityJson(result.bright);
  answer["before"] = uniformityJson(result.before);
  answer["after"] = uniformityJson(result.after);
  reply(res, 200, answer);
}

void ViewServer::postRecord(const Request& req, Response& res) {
  const auto body = jsonBody(req, res);
  if (!body) return;
  const auto port = portOfBody(*body, res);
  if (!port) return;
  const auto frames = body->find("frames");
  if (frames == body->end() || !frames->is_number_integer() || frames->get<int64_t>() < 1 ||
      frames->get<int64_t>() > kMaxRecordedPictures) {
    fail(res, 400, "\"frames\" must be a count of 1 to " + std::to_string(kMaxRecordedPictures) + " pictures");
    return;
  }
  const auto formatIt = body->find("format");
  const auto format = host::parseImageFormat(
      formatIt != body->end() && formatIt->is_string() ? formatIt->get<std::string>() : "tiff");
  // A "format" that is not a string falls back to "tiff" for parsing, so it is refused here
  // explicitly.
  if (!format || (formatIt != body->end() && !formatIt->is_string())) {
    fail(res, 400, "\"format\" must be png, tiff or pgm");
    return;
  }
  const auto folderIt = body->find("folder");
  if (folderIt == body->end() || !folderIt->is_string()) {
    fail(res, 400, "\"folder\" must name the folder for the pictures, inside the folder of --files");
    return;
  }
  // A name without a folder counts from the --files folder, where the pictures must go anyway.
  fs::path folder = folderIt->get<std::string>();
  // Without --files the name stays relative, and resolve refuses it anyway.
  if (folder.is_relative() && files_.configured()) folder = files_.root() / folder;
  std::string why;
  const auto resolved = files_.resolve(folder.string(), why);
  if (!resolved) {
    fail(res, 403, "recording: " + why);
    return;
  }
  {
    std::lock_guard state(stateMutex_);
    // Only one job at a time: a running calibration or recording answers 409.
    if (job_.running) {
      fail(res, 409, "the board is busy: a " + job_.kind + " job of port " +
                         std::string(1, host::portLetter(job_.port)) + " is running");
      return;
    }
    job_ = Job{"record", *port, true, frames->get<int>(), 0, resolved->string(), "", Clock::now(), {}};
    ++revision_;
    stateMessage_.reset();
  }
  std::error_code ec;
  // A failure to create the folder does not stop the job here; the thread reports it as the job's
  // error without grabbing.
  fs::create_directories(*resolved, ec);
  // A finished earlier recorder must be joined before the std::thread object can take a new
  // thread.
  if (recorder_.joinable()) recorder_.join();
  cancelRecording_ = false;
  host::FileGrabRequest grab;
  grab.ports = {*port};
  grab.frames = frames->get<int>();
  grab.dir = resolved->string();
  grab.format = *format;
  // The grab polls cancelRecording_, which is reset just above, to learn when to stop early.
  grab.stopRequested = [this] { return cancelRecording_.load(); };
  grab.onProgress = [this](const std::vector<host::FileGrabPortStats>& stats) {
    std::lock_guard state(stateMutex_);
    if (!stats.empty()) job_.done = stats.front().written;
    stateMessage_.reset();
  };
  // The thread owns a copy of grab and the port number, so nothing it uses lives on the request's
  // stack.
  recorder_ = std::thread([this, grab, port = *port, failed = ec ? ec.message() : std::string()] {
    std::string error = failed;
    if (error.empty()) {
      // The thread holds the applet mutex for the whole grab, because the request itself never
      // locked the applet.
      std::lock_guard lock(appletMutex_);
      std::vector<host::FileGrabPortStats> stats;
      const auto problems = withStopped({port}, [&] {
        try {
          host::grabToFiles(applet_, grab, stats);
        } catch (const host::HostError& e) {
          error = e.what();
        }
      });
      std::lock_guard state(stateMutex_);
      if (!stats.empty()) job_.done = stats.front().written;
      // Problems from stopping or restarting the port are added to the job's error, joined by ";
      // ".
      for (const auto& p : problems) error += (error.empty() ? "" : "; ") + p;
    }
    std::lock_guard state(stateMutex_);
    job_.running = false;
    job_.ended = Clock::now();
    job_.error = error;
    ++revision_;
    stateMessage_.reset();
  });
  // 202 answers at once; the count written so far appears in the state through the job's done
  // field until the thread ends the job.
  reply(res, 202, {{"port", *port}, {"frames", grab.frames}, {"folder", grab.dir}});
}

}  // namespace velmora::view
