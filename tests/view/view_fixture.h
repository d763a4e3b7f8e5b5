// A view server on a free loopback port over the simulated board, and an HTTP client that came
// in through the launch link (it sends the session cookie).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server.h"
#include "velmora.h"
#include "velmora_host/applet.h"
#include "velmora_params.h"

namespace velmora::view {

// A folder that goes away with the object.
struct ScratchDir {
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-view-test-XXXXXX").string();
    path = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
};

class ViewServerTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  static std::shared_ptr<host::AppletLibrary> library() {
    static auto lib = host::AppletLibrary::load();
    return lib;
  }

  void SetUp() override { start({}); }

  void TearDown() override {
    if (!server) return;
    server->stop();
    serving.join();
    server.reset();
    applet.reset();
  }

  // The server lets file names into `files` (the fixture's own folder by default; "" for none).
  void start(std::vector<unsigned int> ports, const std::string* files = nullptr) {
    applet = std::make_unique<host::Applet>(library(), 0);
    ViewOptions options;
    options.port = 0;
    options.startPorts = std::move(ports);
    options.files = files ? *files : allowed.path;
    server = std::make_unique<ViewServer>(*applet, options);
    server->bind();
    serving = std::thread([this] { server->serve(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    // A shading download writes every line of both coefficient memories, traced: seconds
    // under the sanitizers.
    client->set_read_timeout(120, 0);
    client->set_default_headers({{"Cookie", server->cookie()}});
  }

  std::string own() const { return "127.0.0.1:" + std::to_string(server->port()); }

  httplib::Headers withToken() const {
    return {{"X-Velmora-Token", server->token()}, {"Cookie", server->cookie()}};
  }

  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& type = "application/json") {
    return client->Post(path, withToken(), body, type);
  }

  httplib::Result setParameter(unsigned int port, const std::string& name, const json& value) {
    return post("/api/parameters", json{{"port", port}, {"name", name}, {"value", value}}.dump());
  }

  int32_t width(unsigned int port = 0) {
    int32_t v = 0;
    EXPECT_EQ(applet->exports().Fg_getParameterWithType(applet->fg(), FG_WIDTH, &v, port,
                                                        FG_PARAM_TYPE_INT32_T),
              0);
    return v;
  }

  // name -> value of every parameter of the port, as the API lists them.
  json values(unsigned int port) {
    auto res = client->Get("/api/parameters?port=" + std::to_string(port));
    EXPECT_TRUE(res && res->status == 200);
    json all = json::object();
    if (res)
      for (const auto& p : json::parse(res->body)) all[p["name"].get<std::string>()] = p["value"];
    return all;
  }

  json state() {
    auto res = client->Get("/api/state");
    return res && res->status == 200 ? json::parse(res->body) : json();
  }

  static json bodyOf(const httplib::Result& res) { return json::parse(res->body, nullptr, false); }

  ScratchDir allowed;
  std::unique_ptr<host::Applet> applet;
  std::unique_ptr<ViewServer> server;
  std::thread serving;
  std::unique_ptr<httplib::Client> client;
};

}  // namespace velmora::view
