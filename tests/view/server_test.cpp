// The view's HTTP API without a browser: who is let in, what a bad request gets, and that a
// refused or malformed request changes nothing on the applet.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server.h"
#include "view_fixture.h"
#include "velmora.h"
#include "velmora_host/applet.h"
#include "velmora_host/image_file.h"
#include "velmora_params.h"

namespace {

using nlohmann::json;
using velmora::view::ViewServerTest;

// ---- who is let in ----

struct AdmissionCase {
  // name is used both as the test's name and as its printout.
  const char* name;
  const char* method;
  const char* host;    // "{own}": the server's own host:port; nullptr: the client's default
  const char* origin;  // nullptr: none
  const char* token;   // "{token}": the right one; nullptr: none
  int status;
  const char* message;
};

// Makes GoogleTest print a failing case by its name instead of dumping its raw bytes.
void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }

class Admission : public ViewServerTest, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(Admission, RefusedRequestsChangeNothing) {
  const AdmissionCase& c = GetParam();
  httplib::Headers headers;
  // Replaces only the first occurrence of each mark, which is enough for these cases; "{token}0"
  // becomes the real token with one extra character after it.
  auto expand = [&](std::string text) {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{own}", own()},
                               {"{port}", std::to_string(server->port())},
                               {"{token}", server->token()}})
      if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    return text;
  };
  if (c.host) headers.emplace("Host", expand(c.host));
  if (c.origin) headers.emplace("Origin", expand(c.origin));
  if (c.token) headers.emplace("X-Velmora-Token", expand(c.token));
  // Every case sends the server's cookie, so the cases differ only in method, Host, Origin and
  // token.
  headers.emplace("Cookie", server->cookie());
  // If this body reaches the applet it sets port 0's width to 512, so width() shows afterwards
  // whether the request got through.
  const std::string body = R"({"port":0,"name":"FG_WIDTH","value":512})";
  httplib::Request req;
  req.method = c.method;
  req.path = "/api/parameters";
  req.headers = headers;
  req.body = body;
  req.set_header("Content-Type", "application/json");
  // The request is built by hand so that any method and any Host or Origin header can be sent.
  auto res = client->send(req);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, c.status) << res->body;
  if (c.message) {
    EXPECT_NE(res->body.find(c.message), std::string::npos) << res->body;
  }
  // Only a 200 may change the width; every refusal must leave port 0 at 1024, the width it starts
  // with.
  EXPECT_EQ(width(), c.status == 200 ? 512 : 1024);
}

// The last case shows that a read with a foreign Origin is refused for the origin even without a
// token. The names given by the generator become test names, so each must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Requests, Admission,
    ::testing::Values(
        AdmissionCase{"Accepted", "POST", "{own}", nullptr, "{token}", 200, nullptr},
        AdmissionCase{"AcceptedFromOwnPage", "POST", "{own}", "http://{own}", "{token}", 200, nullptr},
        AdmissionCase{"AcceptedAsLocalhost", "POST", "localhost:{port}", "http://localhost:{port}",
                      "{token}", 200, nullptr},
        AdmissionCase{"ForeignHost", "POST", "attacker.example:{port}", nullptr, "{token}", 403,
                      "Host"},
        AdmissionCase{"OwnAddressOtherPort", "POST", "127.0.0.1:1", nullptr, "{token}", 403, "Host"},
        AdmissionCase{"ForeignOrigin", "POST", "{own}", "http://attacker.example", "{token}", 403,
                      "origin"},
        AdmissionCase{"OriginOtherPort", "POST", "{own}", "http://127.0.0.1:1", "{token}", 403,
                      "origin"},
        AdmissionCase{"OriginNull", "POST", "{own}", "null", "{token}", 403, "origin"},
        AdmissionCase{"OriginHttps", "POST", "{own}", "https://{own}", "{token}", 403, "origin"},
        AdmissionCase{"NoToken", "POST", "{own}", nullptr, nullptr, 403, "X-Velmora-Token"},
        AdmissionCase{"WrongToken", "POST", "{own}", nullptr,
                      "0000000000000000000000000000000000000000000000000000000000000000", 403,
                      "X-Velmora-Token"},
        AdmissionCase{"TokenPrefix", "POST", "{own}", nullptr, "{token}0", 403, "X-Velmora-Token"},
        AdmissionCase{"OtherMethod", "PUT", "{own}", nullptr, "{token}", 405, "only GET and POST"},
        AdmissionCase{"ReadWithForeignOrigin", "GET", "{own}", "http://attacker.example", nullptr,
                      403, "origin"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- bad requests ----

struct BadRequestCase {
  // body is a std::string so that cases can build very long or deeply nested bodies at run time.
  const char* name;
  std::string body;
  int status;
  const char* message;
};

void PrintTo(const BadRequestCase& c, std::ostream* os) { *os << c.name; }

class BadRequest : public ViewServerTest, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(BadRequest, GetsAClearMessageAndChangesNothing) {
  const BadRequestCase& c = GetParam();
  // The port's values are taken before the request and compared afterwards, to show that a refused
  // body changes no parameter at all.
  const json before = values(0);
  auto res = post("/api/parameters", c.body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, c.status) << res->body;
  const json answer = bodyOf(res);
  ASSERT_TRUE(answer.is_object()) << res->body;
  // Only a substring of the message is required, so its wording can grow without breaking the
  // test.
  EXPECT_NE(answer["error"]["message"].get<std::string>().find(c.message), std::string::npos)
      << res->body;
  EXPECT_EQ(values(0), before);
}

// Limits traced from the cases: 100000 nested brackets are refused with the same message as a flat
// array, 600 bytes go past the 511-byte string limit, and 2 << 20 is 2097152 bytes, more than the
// 1048576-byte body limit, which gives 413 instead of 400.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BadRequest,
    ::testing::Values(
        BadRequestCase{"MalformedJson", R"({"port":0,"name":"FG_WIDTH")", 400, "not valid JSON"},
        BadRequestCase{"Empty", "", 400, "not valid JSON"},
        BadRequestCase{"NotAnObject", "[0, \"FG_WIDTH\", 512]", 400, "JSON object"},
        BadRequestCase{"DeeplyNested", std::string(100000, '[') + std::string(100000, ']'), 400,
                       "JSON object"},
        BadRequestCase{"NoPort", R"({"name":"FG_WIDTH","value":512})", 400, "\"port\""},
        BadRequestCase{"PortOutOfRange", R"({"port":2,"name":"FG_WIDTH","value":512})", 400, "\"port\""},
        BadRequestCase{"PortAsText", R"({"port":"0","name":"FG_WIDTH","value":512})", 400, "\"port\""},
        BadRequestCase{"NoName", R"({"port":0,"value":512})", 400, "\"name\""},
        BadRequestCase{"UnknownName", R"({"port":0,"name":"FG_NO_SUCH","value":1})", 400,
                       "no parameter named \"FG_NO_SUCH\""},
        BadRequestCase{"IdInsteadOfName", R"({"port":0,"name":100,"value":512})", 400, "\"name\""},
        BadRequestCase{"NoValue", R"({"port":0,"name":"FG_WIDTH"})", 400, "\"value\" is missing"},
        BadRequestCase{"TextForInteger", R"({"port":0,"name":"FG_WIDTH","value":"512"})", 400,
                       "takes an integer"},
        BadRequestCase{"FractionForInteger", R"({"port":0,"name":"FG_WIDTH","value":512.5})", 400,
                       "takes an integer"},
        BadRequestCase{"BooleanForInteger", R"({"port":0,"name":"FG_WIDTH","value":true})", 400,
                       "takes an integer"},
        BadRequestCase{"BeyondInt32", R"({"port":0,"name":"FG_WIDTH","value":4294967296})", 400,
                       "not a 32-bit integer"},
        BadRequestCase{"TextForDouble", R"({"port":0,"name":"FG_KNEE_LUT_SCALE","value":"0.5"})",
                       400, "takes a number"},
        BadRequestCase{"NotAnEntry", R"({"port":0,"name":"FG_FORMAT","value":"12bit"})", 400,
                       "not an entry"},
        BadRequestCase{"NumberForString", R"({"port":0,"name":"FG_KNEE_LUT_FILE","value":5})", 400,
                       "takes a string"},
        BadRequestCase{"StringTooLong",
                       R"({"port":0,"name":"FG_KNEE_LUT_FILE","value":")" + std::string(600, 'a') + "\"}",
                       400, "at most 511 bytes"},
        BadRequestCase{"CustomValue", R"({"port":0,"name":"FG_KNEE_LUT","value":1})", 400,
                       "custom parameter"},
        BadRequestCase{"HugeBody",
                       R"({"port":0,"name":"FG_KNEE_LUT_FILE","value":")" + std::string(2 << 20, 'a') + "\"}",
                       413, "larger than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each path has no usable port (none, 2, a letter x or an empty value), and the 400 answer must
// name port=0 as a hint.
TEST_F(ViewServerTest, QueriesNeedAPort) {
  for (const char* path : {"/api/parameters", "/api/parameters?port=2", "/api/stats?port=x",
                           "/api/lut", "/api/shading?port=", "/api/frame"}) {
    auto res = client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 400) << path;
    EXPECT_NE(res->body.find("port=0"), std::string::npos) << path << ": " << res->body;
  }
}

// ---- the applet's answers ----

struct RefusalCase {
  // code and errorName are the applet's own error; kept is the value that both the answer and a
  // later read must still show.
  const char* name;
  const char* parameter;
  json value;
  int code;
  const char* errorName;
  json kept;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ViewServerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, CarriesTheAppletsCodeNameAndMessage) {
  const RefusalCase& c = GetParam();
  // 422 means the request was well formed but the applet refused the value.
  auto res = setParameter(0, c.parameter, c.value);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422) << res->body;
  const json answer = bodyOf(res);
  EXPECT_EQ(answer["error"]["code"], c.code);
  EXPECT_EQ(answer["error"]["name"], c.errorName);
  EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
  EXPECT_EQ(answer["value"], c.kept);
  EXPECT_EQ(values(0)[c.parameter], c.kept);
}

// Traced from the cases: 20000 is above the width's maximum and 4 below its minimum, 1022 is not a
// multiple of the step 4, and 7 is not an entry number of FG_FORMAT, whose current entry is 3.
INSTANTIATE_TEST_SUITE_P(
    Values, Refusal,
    ::testing::Values(
        RefusalCase{"AboveMaximum", "FG_WIDTH", 20000, -6000, "ERR_OUT_OF_RANGE", 1024},
        RefusalCase{"BelowMinimum", "FG_WIDTH", 4, -6000, "ERR_OUT_OF_RANGE", 1024},
        RefusalCase{"OffStep", "FG_WIDTH", 1022, -7080, "ERR_NOT_ON_STEP", 1024},
        RefusalCase{"ReadOnly", "FG_PIXELDEPTH", 12, -8010, "ERR_READ_ONLY", 8},
        RefusalCase{"NoSuchEntryValue", "FG_FORMAT", 7, -6000, "ERR_OUT_OF_RANGE", 3},
        RefusalCase{"DoubleAboveMaximum", "FG_KNEE_LUT_GAMMA", 11.5, -6000, "ERR_OUT_OF_RANGE", 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Port 1 takes each value. An enum set by its entry name, such as "16bit", reads back as its
// number, here 1, while a number reads back unchanged.
TEST_F(ViewServerTest, AcceptedValuesAreReadBackTyped) {
  struct Case {
    const char* parameter;
    json value;
    json readBack;
  };
  for (const Case& c : {Case{"FG_WIDTH", 512, 512}, Case{"FG_FORMAT", "16bit", 1},
                        Case{"FG_FORMAT", 3, 3}, Case{"FG_KNEE_LUT_SCALE", 0.5, 0.5},
                        Case{"FG_KNEE_LUT_FILE", allowed.path + "/curve.lut", allowed.path + "/curve.lut"}}) {
    auto res = setParameter(1, c.parameter, c.value);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << c.parameter << ": " << res->body;
    EXPECT_EQ(bodyOf(res)["value"], c.readBack) << c.parameter;
    EXPECT_EQ(values(1)[c.parameter], c.readBack) << c.parameter;
  }
  EXPECT_EQ(width(1), 512);
  EXPECT_EQ(width(0), 1024);  // the other port keeps its own
}

TEST_F(ViewServerTest, ParameterListDescribesTypesLimitsAndAccess) {
  auto res = client->Get("/api/parameters?port=0");
  ASSERT_TRUE(res);
  json byName;
  // The list arrives as an array; keying it by name lets each check below look a parameter up
  // directly.
  for (const auto& p : json::parse(res->body)) byName[p["name"].get<std::string>()] = p;
  const json& w = byName["FG_WIDTH"];
  EXPECT_EQ(w["id"], FG_WIDTH);
  EXPECT_EQ(w["type"], "int");
  EXPECT_EQ(w["category"], "ROI");
  EXPECT_EQ(w["limits"], (json{{"min", 8}, {"max", 16384}, {"step", 4}}));
  EXPECT_EQ(w["access"]["write"], true);
  EXPECT_EQ(w["access"]["whileAcquiring"], false);
  const json& f = byName["FG_FORMAT"];
  EXPECT_EQ(f["type"], "enum");
  EXPECT_EQ(f["valueName"], "8bit");
  EXPECT_EQ(f["entries"].size(), 2u);
  EXPECT_EQ(byName["FG_PIXELDEPTH"]["access"]["write"], false);
  EXPECT_EQ(byName["FG_KNEE_LUT_GAMMA"]["type"], "double");
  EXPECT_EQ(byName["FG_KNEE_LUT_FILE"]["fileFilter"], "*.lut");
  // Write-only: no value, and no read error either.
  const json& trigger = byName["FG_SENDSOFTWARETRIGGER"];
  EXPECT_TRUE(trigger["value"].is_null());
  EXPECT_FALSE(trigger.contains("readError"));
  EXPECT_EQ(byName["FG_KNEE_LUT"]["type"], "custom");
}

TEST_F(ViewServerTest, WidthChangeWhileAcquiringRestartsThePort) {
  auto started = post("/api/acquisition", R"({"port":0,"run":true})");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  EXPECT_EQ(bodyOf(started)["running"], true);
  // FG_WIDTH cannot be written while the port acquires, yet the answer is 200 with no warnings and
  // the port runs on at 512: the server stops and restarts the port around the write.
  auto res = setParameter(0, "FG_WIDTH", 512);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_FALSE(bodyOf(res).contains("warnings")) << res->body;
  const json state = bodyOf(client->Get("/api/state"));
  EXPECT_EQ(state["ports"][0]["running"], true);
  EXPECT_EQ(state["ports"][0]["width"], 512);
  EXPECT_EQ(state["ports"][1]["running"], false);
  auto stopped = post("/api/acquisition", R"({"port":0,"run":false})");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(bodyOf(stopped)["running"], false);
  // run must be a JSON boolean; the text "yes" is refused with 400.
  auto bad = post("/api/acquisition", R"({"port":0,"run":"yes"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

// Starting from a table that rises from 0, inverting mirrors it: the last entry drops to 0 and the
// first becomes one less than the old last entry.
TEST_F(ViewServerTest, KneeTableFollowsInvert) {
  const json before = bodyOf(client->Get("/api/lut?port=0"));
  ASSERT_EQ(before["table"].size(), 1u);
  EXPECT_EQ(before["table"][0].front(), 0);
  EXPECT_GT(before["table"][0].back(), 0);
  EXPECT_EQ(before["curve"].size(), 1025u);
  auto inverted = setParameter(0, "FG_KNEE_LUT_INVERT", "On");
  ASSERT_TRUE(inverted);
  ASSERT_EQ(inverted->status, 200);
  const json after = bodyOf(client->Get("/api/lut?port=0"));
  EXPECT_EQ(after["table"][0].back(), 0);
  EXPECT_EQ(after["table"][0].front(), before["table"][0].back().get<int>() - 1);
  // Port B's table is its own.
  EXPECT_EQ(bodyOf(client->Get("/api/lut?port=1"))["table"][0].front(), 0);
}

TEST_F(ViewServerTest, ShadingPlotHasTheClearedCoefficients) {
  // Port 1 has no shading data until FG_CLEAR_SHADINGDATA is set. Clearing gives a gain of 1.0 and
  // an offset of 0.0 for each of its 1024 pixels, and port 0 stays untouched.
  EXPECT_EQ(bodyOf(client->Get("/api/shading?port=1"))["downloaded"], false);
  auto cleared = setParameter(1, "FG_CLEAR_SHADINGDATA", 1);
  ASSERT_TRUE(cleared);
  ASSERT_EQ(cleared->status, 200);
  const json s = bodyOf(client->Get("/api/shading?port=1"));
  ASSERT_EQ(s["downloaded"], true);
  EXPECT_EQ(s["gains"].size(), 1024u);
  EXPECT_EQ(s["gains"][0], 1.0);
  EXPECT_EQ(s["offsets"][1023], 0.0);
  EXPECT_EQ(bodyOf(client->Get("/api/shading?port=0"))["downloaded"], false);
}

TEST_F(ViewServerTest, ConfigurationSavesAndLoadsBack) {
  auto set = setParameter(0, "FG_WIDTH", 512);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200);
  // Saving returns a velmora.mcf attachment that holds the width just set; its body is loaded
  // again at the end, after the width has been moved to 256.
  auto saved = post("/api/config/save", "{}");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200);
  EXPECT_NE(saved->get_header_value("Content-Disposition").find("velmora.mcf"), std::string::npos);
  EXPECT_NE(saved->body.find("FG_WIDTH=512;"), std::string::npos);

  set = setParameter(0, "FG_WIDTH", 256);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200);
  const json before = values(0);
  // A body that is not a configuration reaches the applet and is refused there with 422; an empty
  // body is refused with 400 before the applet is called.
  auto garbage = post("/api/config/load", "not a configuration\n", "application/octet-stream");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->status, 422);
  EXPECT_EQ(bodyOf(garbage)["error"]["name"], "ERR_CONFIG_FILE");
  EXPECT_EQ(values(0), before);
  auto empty = post("/api/config/load", "", "application/octet-stream");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);

  auto loaded = post("/api/config/load", saved->body, "application/octet-stream");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->status, 200) << loaded->body;
  EXPECT_EQ(width(0), 512);
}

TEST_F(ViewServerTest, SimulatedBoardRefusalsCarryTheBoardsCode) {
  // An unknown camera key is refused by the simulated board with a negative ZEFO_ERR_ code and a
  // detail naming the key; the stored camera settings stay empty.
  auto camera = post("/api/camera", R"({"port":1,"settings":"no_such_key=1"})");
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->status, 422);
  const json answer = bodyOf(camera);
  EXPECT_LT(answer["error"]["code"].get<int>(), 0);
  EXPECT_EQ(answer["error"]["name"].get<std::string>().rfind("ZEFO_ERR_", 0), 0u);
  EXPECT_NE(answer["error"]["detail"].get<std::string>().find("no_such_key"), std::string::npos)
      << camera->body;
  EXPECT_EQ(answer["settings"], "");
  auto accepted = post("/api/camera", R"({"port":1,"settings":"noise=0,seed=3"})");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200) << accepted->body;
  EXPECT_EQ(bodyOf(client->Get("/api/state"))["camera"][1], "noise=0,seed=3");
  // A missing settings field, a number for settings and a missing port all give 400.
  for (const char* body : {R"({"port":1})", R"({"port":1,"settings":5})", R"({"settings":"a=1"})"}) {
    auto res = post("/api/camera", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
  }
  // Signal settings follow the same pattern: the board's refusal gives 422, and an accepted text
  // is kept in the state.
  auto signals = post("/api/signals", R"({"settings":"no_such_input=1"})");
  ASSERT_TRUE(signals);
  EXPECT_EQ(signals->status, 422);
  auto level = post("/api/signals", R"({"settings":"in2=1"})");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->status, 200) << level->body;
  EXPECT_EQ(bodyOf(client->Get("/api/state"))["signals"], "in2=1");
}

TEST_F(ViewServerTest, CalibrationEvensOutAFlatFieldAndFeedsTheShadingPlot) {
  // Port 1's width is set to 256 to match the camera's width=256 below.
  for (const auto& [name, value] : {std::pair<const char*, int>{"FG_WIDTH", 256}, {"FG_HEIGHT", 16}}) {
    auto r = setParameter(1, name, value);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  auto camera = post("/api/camera", R"({"port":1,"settings":"scene=flat,prnu=5,falloff=20,noise=0,width=256"})");
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->status, 200) << camera->body;
  // Zero frames are refused with 400 before any shading data is written.
  auto bad = post("/api/calibrate", R"({"port":1,"frames":0})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bodyOf(client->Get("/api/shading?port=1"))["downloaded"], false);

  auto res = post("/api/calibrate", R"({"port":1,"frames":2})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const json r = bodyOf(res);
  EXPECT_GT(r["before"]["sigmaPercent"].get<double>(), 1.0) << res->body;
  // The spread across the flat field must drop to less than a quarter of what it was before
  // calibration.
  EXPECT_LT(r["after"]["sigmaPercent"].get<double>(), r["before"]["sigmaPercent"].get<double>() / 4)
      << res->body;
  const json shading = bodyOf(client->Get("/api/shading?port=1"));
  EXPECT_EQ(shading["downloaded"], true);
  EXPECT_EQ(shading["gains"].size(), 256u);
  // The camera settings end with light=0.5, a setting the calibration sent to the camera after the
  // settings posted above.
  EXPECT_EQ(bodyOf(client->Get("/api/state"))["camera"][1],
            "scene=flat,prnu=5,falloff=20,noise=0,width=256,light=0.5");
}

// ---- a port restarts only for a value it takes ----

TEST_F(ViewServerTest, OnlyAnAcceptedNewValueRestartsThePort) {
  auto started = post("/api/acquisition", R"({"port":0,"run":true})");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200);
  // starts counts how often port 0 has been started, so every restart shows up as an increase of
  // one.
  const auto starts = [this] { return state()["ports"][0]["starts"].get<int64_t>(); };
  const int64_t first = starts();
  struct Case {
    json value;
    int status;
    bool restarts;
  };
  // FG_WIDTH: 8..16384, step 4, 1024 now; it cannot change while the port acquires.
  for (const Case& c : {Case{1023, 422, false}, Case{1022, 422, false}, Case{20000, 422, false},
                        Case{16388, 422, false}, Case{4, 422, false}, Case{1024, 200, false},
                        Case{1028, 200, true}, Case{1028, 200, false}, Case{16384, 200, true},
                        Case{8, 200, true}}) {
    // Traced: 1023 and 1022 are off the step of 4, while 20000, 16388 and 4 are outside 8..16384,
    // so all five give 422 with no restart. 1024 is the current value, and the second 1028 repeats
    // the first. Only 1028, 16384 and 8 restart the port, which makes three in all.
    const int64_t before = starts();
    auto res = setParameter(0, "FG_WIDTH", c.value);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.value << ": " << res->body;
    EXPECT_EQ(starts(), before + (c.restarts ? 1 : 0)) << c.value;
    EXPECT_EQ(state()["ports"][0]["running"], true) << c.value;
  }
  EXPECT_EQ(starts(), first + 3);
  // An enumeration by its entry name, equal to the current one: nothing happens either.
  auto same = setParameter(0, "FG_FORMAT", "8bit");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200) << same->body;
  // The answer marks an equal value as unchanged, and no restart follows.
  EXPECT_EQ(bodyOf(same)["unchanged"], true);
  EXPECT_EQ(starts(), first + 3);
}

// ---- snapshots and recordings ----

TEST_F(ViewServerTest, SnapshotsHoldTheLastPictureInEachFormat) {
  auto started = post("/api/acquisition", R"({"port":1,"run":true})");
  ASSERT_TRUE(started);
  // Ports are named A and B here for 0 and 1. Port 1 was just started, but port A has no picture,
  // so its snapshot is 404.
  auto none = client->Get("/api/snapshot?port=A&format=png");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404) << "port A never ran";
  // Waits up to 100 times 50 ms for port 1's first picture.
  for (int i = 0; i < 100 && state()["ports"][1]["picture"].get<int64_t>() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Stopping the port first means all three formats come from one picture, as the
  // X-Velmora-Picture header then shows.
  ASSERT_EQ(post("/api/acquisition", R"({"port":1,"run":false})")->status, 200);
  std::vector<velmora::host::GreyImage> images;
  std::string picture;
  for (const char* format : {"pgm", "png", "tiff"}) {
    auto res = client->Get(std::string("/api/snapshot?port=B&format=") + format);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << format << ": " << res->body;
    if (picture.empty()) picture = res->get_header_value("X-Velmora-Picture");
    EXPECT_EQ(res->get_header_value("X-Velmora-Picture"), picture) << "the port stopped";
    const std::string file = allowed.path + "/snapshot." + format;
    // Each answer is written to a file so that readGreyImage can decode it; all three formats must
    // give the same 1024 x 1024 pixels.
    std::ofstream(file, std::ios::binary) << res->body;
    images.push_back(velmora::host::readGreyImage(file));
    EXPECT_EQ(images.back().width, 1024) << format;
    EXPECT_EQ(images.back().height, 1024) << format;
    EXPECT_EQ(images.back().data, images.front().data) << format;
  }
  // jpeg is not a snapshot format and C is not a port; both give 400.
  for (const char* bad : {"/api/snapshot?port=B&format=jpeg", "/api/snapshot?port=C&format=png"}) {
    auto res = client->Get(bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
  }
}

TEST_F(ViewServerTest, RecordingWritesItsPicturesInsideTheFilesFolderOnly) {
  namespace fs = std::filesystem;
  // A folder that leads above the files folder is refused with 403, and nothing is created beside
  // that folder.
  auto outside = post("/api/record", R"({"port":0,"frames":2,"folder":"../elsewhere"})");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 403) << outside->body;
  EXPECT_FALSE(fs::exists(fs::path(allowed.path).parent_path() / "elsewhere"));
  // Zero frames, missing frames, an unknown format and a missing folder are each refused with 400.
  for (const char* body : {R"({"port":0,"frames":0,"folder":"r"})", R"({"port":0,"folder":"r"})",
                           R"({"port":0,"frames":2,"folder":"r","format":"bmp"})",
                           R"({"port":0,"frames":2})"}) {
    auto res = post("/api/record", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
  }
  auto res = post("/api/record", R"({"port":0,"frames":3,"format":"pgm","folder":"run1"})");
  ASSERT_TRUE(res);
  // 202 means the recording runs as a job. The loop polls the state's job up to 600 times, every
  // 50 ms, until it stops running.
  ASSERT_EQ(res->status, 202) << res->body;
  json job;
  for (int i = 0; i < 600; ++i) {
    job = state()["job"];
    if (!job.is_null() && !job["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(job["kind"], "record");
  EXPECT_EQ(job["running"], false);
  EXPECT_EQ(job["error"], "") << job.dump();
  EXPECT_EQ(job["done"], 3);
  int files = 0;
  // The folder is created inside the files folder and must hold exactly the three pictures as .pgm
  // files.
  for (const auto& entry : fs::directory_iterator(fs::path(allowed.path) / "run1")) {
    EXPECT_EQ(entry.path().extension(), ".pgm");
    ++files;
  }
  EXPECT_EQ(files, 3);
  // The port did not run before; it does not run after.
  EXPECT_EQ(state()["ports"][0]["running"], false);
}

// ---- the listening address ----

TEST(ParseListen, AddressAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  for (const Case& c : {Case{"8080", true, "127.0.0.1", 8080}, Case{"0", true, "127.0.0.1", 0},
                        Case{"0.0.0.0:80", true, "0.0.0.0", 80},
                        Case{"localhost:9000", true, "localhost", 9000},
                        Case{"[::1]:8080", true, "::1", 8080}, Case{"65535", true, "127.0.0.1", 65535},
                        Case{"65536", false, "", 0}, Case{"", false, "", 0},
                        Case{":8080", false, "", 0}, Case{"host:", false, "", 0},
                        Case{"::1:8080", false, "", 0}, Case{"[::1]8080", false, "", 0},
                        Case{"[::1]", false, "", 0}, Case{"80x", false, "", 0},
                        Case{"-1", false, "", 0}, Case{"123456", false, "", 0}}) {
    // Both outputs start from marker values; on failure only the address is checked, which must be
    // left as it was.
    std::string address = "unchanged";
    int port = -7;
    EXPECT_EQ(velmora::view::parseListen(c.text, address, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_EQ(address, "unchanged") << c.text;
    }
  }
}

// Keeps one value per key in the order keys first appeared, trims spaces and skips empty items.
// The loop ends with i = 999, and 999 % 3 is 0, so light is 0.
TEST(SettingsState, KeepsTheNewestValueOfEachKeyNotALog) {
  velmora::view::SettingsState s;
  EXPECT_EQ(s.text(), "");
  s.apply("scene=flat,light=0.5");
  s.apply(" light = 1 ,, noise=2");
  s.apply("scene=web");
  for (int i = 0; i < 1000; ++i) s.apply("light=" + std::to_string(i % 3));
  EXPECT_EQ(s.text(), "scene=web,light=0,noise=2");
}

// Both + and %20 decode to a space. A name without = is still present, and an escape that is cut
// short or not hex fails the whole query, whether it is in a name or a value.
TEST(ParseQuery, DecodesAndRefusesBrokenEscapes) {
  std::map<std::string, std::string> p;
  ASSERT_TRUE(velmora::view::parseQuery("port=A&format=tiff&name=a%20b+c&port=B&empty=&flag", p));
  EXPECT_EQ(p["port"], "A");  // the first of a repeated name
  EXPECT_EQ(p["name"], "a b c");
  EXPECT_EQ(p["empty"], "");
  EXPECT_EQ(p.count("flag"), 1u);
  for (const char* bad : {"a=%", "a=%4", "a=%zz", "%g1=1"}) {
    std::map<std::string, std::string> q;
    EXPECT_FALSE(velmora::view::parseQuery(bad, q)) << bad;
  }
  std::map<std::string, std::string> last;
  // Lower-case hex digits are accepted, and two escapes in a row both decode.
  EXPECT_TRUE(velmora::view::parseQuery("a=%41%4a", last));
  EXPECT_EQ(last["a"], "AJ");
}

TEST(IsLoopback, OnlyLoopbackAddresses) {
  for (const char* a : {"127.0.0.1", "127.4.5.6", "localhost", "LOCALHOST", "::1"})
    EXPECT_TRUE(velmora::view::isLoopback(a)) << a;
  for (const char* a : {"0.0.0.0", "::", "192.168.1.10", "128.0.0.1", "127.0.0.1.example", ""})
    EXPECT_FALSE(velmora::view::isLoopback(a)) << a;
}

}  // namespace
