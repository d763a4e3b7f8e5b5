// Who gets into the view and what a client can cost it: the launch token and the session
// cookie, file names only inside --files, slow and idle connections, oversized request heads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "view_fixture.h"

namespace velmora::view {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A raw TCP connection to the server, for what no well-behaved client sends.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval t{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // False once the server has closed the connection.
  bool send(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything until the server closes or 10 s pass.
  std::string receiveAll() {
    std::string all;
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Resident memory of this process (the server runs in it).
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// ---- the launch token and the session cookie ----

TEST_F(ViewServerTest, OnlyTheLaunchLinkOpensThePage) {
  httplib::Client bare("127.0.0.1", server->port());
  const std::vector<std::string> secrets{server->token(), server->launchToken(),
                                         server->cookie().substr(server->cookie().find('=') + 1)};
  // Without the token, or with a wrong one: a page that says what to do, and no secret.
  for (const std::string& path : std::vector<std::string>{"/", "/index.html", "/?token=", "/?token=00" + server->launchToken().substr(2),
                                 "/?token=" + server->launchToken() + "0"}) {
    auto res = bare.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_NE(res->body.find("printed"), std::string::npos) << path;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << path;
    for (const auto& secret : secrets) EXPECT_EQ(res->body.find(secret), std::string::npos) << path;
  }
  // API reads need the cookie too; the script and the style hold no secret.
  for (const char* path : {"/api/state", "/api/parameters?port=0", "/api/snapshot?port=0"}) {
    auto res = bare.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 401) << path;
  }
  auto script = bare.Get("/view.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
  auto missing = bare.Get("/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(bodyOf(missing)["error"]["message"].is_string());

  // The link sets the cookie and sends the browser on to a URL without the token.
  auto link = bare.Get("/?token=" + server->launchToken());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->status, 303);
  EXPECT_EQ(link->get_header_value("Location"), "/");
  const std::string cookie = link->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind(server->cookie() + ";", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
  auto page = bare.Get("/", {{"Cookie", "other=1; " + server->cookie()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<meta name=\"velmora-token\" content=\"" + server->token() + "\">"),
            std::string::npos);
  EXPECT_EQ(page->body.find(server->launchToken()), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  // A cookie of another value, or of another view's name, opens nothing.
  const std::string name = server->cookie().substr(0, server->cookie().find('='));
  for (const std::string& wrong : {name + "=" + std::string(64, '0'), "velmora_view_1=" + secrets[2]}) {
    auto res = bare.Get("/api/state", {{"Cookie", wrong}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << wrong;
  }
  // Each process has its own secrets.
  TearDown();
  start({});
  for (const auto& secret : secrets) {
    EXPECT_NE(server->token(), secret);
    EXPECT_NE(server->launchToken(), secret);
  }
  EXPECT_EQ(server->url().find("/?token=" + server->launchToken()), server->url().size() - 72);
}

TEST_F(ViewServerTest, ThePictureStreamNeedsTheCookieAndTheOwnOrigin) {
  const auto upgrade = [&](const std::string& extra) {
    RawConnection c(server->port());
    EXPECT_TRUE(c.connected());
    c.send("GET /api/stream HTTP/1.1\r\nHost: " + own() +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + extra + "\r\n");
    const std::string answer = c.receiveAll().substr(0, 12);
    return answer;
  };
  EXPECT_EQ(upgrade(""), "HTTP/1.1 401");
  EXPECT_EQ(upgrade("Cookie: " + server->cookie() + "\r\nOrigin: http://attacker.example\r\n"), "HTTP/1.1 403");
  // Admitted: the switch, then pictures and state until the server ends the connection.
  std::future<std::string> admitted = std::async(std::launch::async, [&] {
    return upgrade("Cookie: " + server->cookie() + "\r\nOrigin: http://" + own() + "\r\n");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TearDown();
  EXPECT_EQ(admitted.get(), "HTTP/1.1 101");
}

// ---- file names ----

class FileNames : public ViewServerTest {
 protected:
  ScratchDir elsewhere;
  std::string target() const { return elsewhere.path + "/written.lut"; }

  // Sets the name and asks the applet to save its table there (saveStatus 0: any answer).
  void saveLutTo(const std::string& name, int nameStatus, int saveStatus) {
    auto named = setParameter(0, "FG_KNEE_LUT_FILE", name);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, nameStatus) << name << ": " << named->body;
    auto saved = setParameter(0, "FG_KNEE_LUT_SAVE_LOAD_FILE", "Save LUT to File");
    ASSERT_TRUE(saved);
    if (saveStatus) {
      EXPECT_EQ(saved->status, saveStatus) << name << ": " << saved->body;
    }
  }
};

TEST_F(FileNames, ALutFileOutsideFilesIsRefusedAndNothingIsWritten) {
  fs::create_symlink(elsewhere.path, fs::path(allowed.path) / "link");
  fs::create_directory(fs::path(allowed.path) / "sub");
  const std::string allowedName = allowed.path + "/sub/kept.lut";
  for (const std::string& name :
       {target(), allowed.path + "/../" + fs::path(elsewhere.path).filename().string() + "/written.lut",
        allowed.path + "/sub/../../" + fs::path(elsewhere.path).filename().string() + "/written.lut",
        allowed.path + "/link/written.lut", allowed.path, allowed.path + "x/written.lut",
        std::string("relative.lut")}) {
    saveLutTo(name, 403, 0);
    const json answer = bodyOf(setParameter(0, "FG_KNEE_LUT_FILE", name));
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("--files"), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(target())) << name;
    EXPECT_FALSE(fs::exists("relative.lut"));
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path));
  // Inside the folder it is taken and written.
  saveLutTo(allowedName, 200, 200);
  EXPECT_TRUE(fs::exists(allowedName));
  EXPECT_EQ(values(0)["FG_KNEE_LUT_FILE"], allowedName);
}

TEST_F(FileNames, ANameThatCameAnotherWayIsNotActedOn) {
  // Set behind the view's back (as a start option can): saving through the view is refused.
  ASSERT_EQ(applet->exports().Fg_setParameterWithType(applet->fg(), FG_KNEE_LUT_FILE, target().c_str(), 0,
                                                       FG_PARAM_TYPE_CHAR_PTR),
            0);
  auto saved = setParameter(0, "FG_KNEE_LUT_SAVE_LOAD_FILE", "Save LUT to File");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 403) << saved->body;
  EXPECT_FALSE(fs::exists(target()));
  // A configuration that names a file outside is not loaded at all.
  auto narrowed = setParameter(0, "FG_WIDTH", 512);
  ASSERT_EQ(narrowed->status, 200);
  auto config = post("/api/config/save", "{}");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->status, 200);
  std::string text = config->body;
  ASSERT_NE(text.find("FG_WIDTH=512;"), std::string::npos);
  text.replace(text.find("FG_WIDTH=512;"), 13, "FG_WIDTH=256;");
  ASSERT_NE(text.find("FG_KNEE_LUT_FILE="), std::string::npos) << text;
  auto loaded = post("/api/config/load", text, "application/octet-stream");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->status, 403) << loaded->body;
  EXPECT_EQ(width(0), 512);
}

TEST_F(FileNames, WithoutFilesEveryNameIsRefused) {
  TearDown();
  const std::string none;
  start({}, &none);
  for (const std::string& name : {allowed.path + "/a.lut", target()}) saveLutTo(name, 403, 0);
  EXPECT_TRUE(fs::is_empty(allowed.path));
  EXPECT_TRUE(fs::is_empty(elsewhere.path));
  auto record = post("/api/record", R"({"port":0,"frames":1,"folder":"r"})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, 403);
  // The simulated camera's picture file is a file name too.
  auto camera = post("/api/camera", R"({"port":0,"settings":"noise=0, file = /etc/hostname"})");
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->status, 403) << camera->body;
  EXPECT_EQ(state()["camera"][0], "");
  // A blank name is no file: clearing it stays possible.
  auto cleared = setParameter(0, "FG_KNEE_LUT_FILE", " ");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200) << cleared->body;
}

// ---- what a client can cost the others ----

TEST_F(ViewServerTest, SlowClientsDelayNoOtherClientBeyondASecond) {
  constexpr int kSlow = 64;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server->port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET /api/state HTTP/1.1\r\nHost: " + own() + "\r\n"));
  }
  // One header line each every 3 s while another client asks, for two rounds.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int round = 0; round < 2 && !done; ++round) {
      for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (auto& c : slow) c->send("X-Slow: " + std::to_string(round) + "\r\n");
    }
  });
  Clock::duration worst{};
  int answered = 0;
  const auto until = Clock::now() + std::chrono::milliseconds(6500);
  while (Clock::now() < until) {
    const auto t0 = Clock::now();
    auto res = client->Get("/api/state");
    worst = std::max(worst, Clock::now() - t0);
    if (res && res->status == 200) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  done = true;
  trickle.join();
  EXPECT_GE(answered, 10);
  EXPECT_LT(std::chrono::duration<double>(worst).count(), 1.0);
}

TEST_F(ViewServerTest, OversizedRequestHeadsGet431AndCostNoMemory) {
  // At the boundary: a head of a few hundred lines is served.
  {
    RawConnection c(server->port());
    std::string head = "GET /api/state HTTP/1.1\r\nHost: " + own() + "\r\nCookie: " + server->cookie() +
                       "\r\nConnection: close\r\n";
    for (int i = 0; i < 300; ++i) head += "X-" + std::to_string(i) + ": a\r\n";
    ASSERT_LT(head.size(), 16u * 1024);
    ASSERT_TRUE(c.send(head + "\r\n"));
    EXPECT_EQ(c.receiveAll().substr(0, 12), "HTTP/1.1 200");
  }
  const long before = residentBytes();
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
  // Three at once, as the trial did.
  std::vector<std::future<std::string>> answers;
  for (int k = 0; k < 3; ++k)
    answers.push_back(std::async(std::launch::async, [&] {
      RawConnection c(server->port());
      c.send("GET /api/state HTTP/1.1\r\nHost: " + own() + "\r\n" + flood + "\r\n");
      return c.receiveAll();
    }));
  for (auto& a : answers) {
    const std::string answer = a.get();
    // 431, or a connection closed before the server's answer could be read.
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 431", 0) == 0) << answer.substr(0, 40);
  }
  EXPECT_LT(residentBytes() - before, 50L << 20);
  // The server goes on serving.
  auto res = client->Get("/api/state");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(ViewServerTest, KeepAliveEndsAfterItsRequestCount) {
  RawConnection c(server->port());
  std::string requests;
  for (int i = 0; i < 250; ++i)
    requests += "GET /view.css HTTP/1.1\r\nHost: " + own() + "\r\n\r\n";
  ASSERT_TRUE(c.send(requests));
  const std::string all = c.receiveAll();
  size_t answers = 0;
  for (size_t at = all.find("HTTP/1.1 200"); at != std::string::npos; at = all.find("HTTP/1.1 200", at + 1)) ++answers;
  // The connection closes after its 200th answer instead of serving on.
  EXPECT_EQ(answers, 200u);
}

}  // namespace
}  // namespace velmora::view
