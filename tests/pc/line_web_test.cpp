// The web line end to end over loopback: the page served before and
// during the session, refusals that leave the listener serving, the first
// WebSocket caller as the session's caller, the terminal profile on the
// wire, pings, and the ways a session's connection ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "pc/line.h"
#include "support/sockets.h"
#include "support/tmpdir.h"

namespace {

constexpr int kWaitMs = 30000;   // generous: the machine is shared

// A browser's end of one connection, blocking with a bound.
struct Browser {
  int fd = -1;
  explicit Browser(int port) {
    for (int i = 0; i < 500 && fd < 0; ++i) {
      fd = ConnectTo(port);
      if (fd < 0) usleep(10000);
    }
  }
  ~Browser() {
    if (fd >= 0) close(fd);
  }
  void Send(const std::string& s) const { EXPECT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }
  // Reads exactly n bytes (fewer when the connection ends first).
  std::string Take(size_t n) const {
    std::string s;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (s.size() < n && poll(&p, 1, kWaitMs) > 0) {
      ssize_t got = read(fd, buf, std::min(sizeof buf, n - s.size()));
      if (got <= 0) break;
      s.append(buf, got);
    }
    return s;
  }
  // True when the other side ends the connection (within the bound).
  bool Ends() const {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, kWaitMs) > 0) {
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) return true;
    }
    return false;
  }
  // Everything up to the end of the connection.
  std::string All() const { return Take(size_t(1) << 30); }
  // The head of an answer, up to its empty line.
  std::string Head() const {
    std::string s;
    while (s.find("\r\n\r\n") == std::string::npos) {
      std::string c = Take(1);
      if (c.empty()) break;
      s += c;
    }
    return s;
  }
  // One server frame: opcode byte and payload.
  std::pair<int, std::string> Frame() const {
    std::string h = Take(2);
    if (h.size() < 2) return {-1, ""};
    size_t len = uint8_t(h[1]) & 0x7F;
    if (len == 126) {
      std::string e = Take(2);
      len = size_t(uint8_t(e[0])) << 8 | uint8_t(e[1]);
    }
    return {uint8_t(h[0]), Take(len)};
  }
};

// A masked client frame with FIN set.
std::string Masked(uint8_t opcode, const std::string& payload) {
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string f = {char(0x80 | opcode), char(0x80 | payload.size())};
  f.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i & 3]);
  return f;
}

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

constexpr const char* kToken = "line-test-token";

std::string Upgrade(int port, const std::string& origin, const std::string& token = kToken) {
  return "GET /session?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " + origin + "\r\n\r\n";
}

std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class WebLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_.Write("index.html", "<p>vault</p>");
    setenv("PC_WEB_DIR", page_.Path().c_str(), 1);
    port_ = FreePort();
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override { unsetenv("PC_WEB_DIR"); }

  // Opens the line while `before` acts as browsers, then the caller
  // upgrades; returns the caller's connection with the 101 answer read.
  std::unique_ptr<Browser> OpenSession(const std::function<void()>& before = [] {}) {
    std::unique_ptr<Browser> caller;
    std::thread browsers([&] {
      before();
      caller = std::make_unique<Browser>(port_);
      caller->Send(Upgrade(port_, origin_));
      answer_ = caller->Head();
    });
    uint32_t baud = 0;
    std::string error;
    line_ = pc::OpenLine("listen:127.0.0.1:" + std::to_string(port_) + ",web,token=" + kToken + options_,
                         baud, error);
    browsers.join();
    EXPECT_TRUE(line_) << error;
    return caller;
  }

  // Polls the line until cond holds (false after the bound).
  template <typename F>
  bool PollUntil(F cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      line_->Poll();
      usleep(500);
    }
    return true;
  }

  // Runs a browser's part while the line is polled, as the program's
  // waits poll it, and returns what it got.
  template <typename F>
  auto WhilePolling(F part) {
    auto result = std::async(std::launch::async, part);
    EXPECT_TRUE(PollUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
  }

  // What a second browser gets while the session runs.
  std::string AskDuringSession(const std::string& request) {
    return WhilePolling([&] {
      Browser b(port_);
      b.Send(request);
      return b.All();
    });
  }

  std::string ReadAll(size_t want) {
    std::string s;
    uint8_t buf[256];
    PollUntil([&] {
      int n = line_->Read(buf, sizeof buf);
      s.append(reinterpret_cast<char*>(buf), n);
      return s.size() >= want;
    });
    return s;
  }

  TempDir page_;
  int port_ = 0;
  std::string origin_, answer_;
  std::string options_;   // further line options
  std::unique_ptr<pc::Line> line_;
};

TEST_F(WebLineTest, ServesThePageAndRefusesWhatItCannotServeBeforeTheCaller) {
  std::string page, bad, post, foreign, missing;
  auto caller = OpenSession([&] {
    auto ask = [&](const std::string& request) {
      Browser b(port_);
      b.Send(request);
      return b.All();
    };
    page = ask(Get("/"));
    bad = ask("NOT HTTP AT ALL\r\n\r\n");
    post = ask("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    missing = ask(Get("/secret.txt"));
    foreign = ask(Upgrade(port_, "http://elsewhere.example"));
  });
  ASSERT_TRUE(line_);
  EXPECT_EQ(Status(page), "HTTP/1.1 200 OK");
  EXPECT_EQ(page.substr(page.size() - 12), "<p>vault</p>");
  EXPECT_EQ(Status(bad), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(Status(post), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(Status(missing), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(Status(foreign), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(Status(answer_), "HTTP/1.1 101 Switching Protocols");
  EXPECT_NE(answer_.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
}

TEST_F(WebLineTest, SessionBytesBothWaysThroughTheTerminalProfile) {
  auto caller = OpenSession();
  ASSERT_TRUE(line_);
  EXPECT_TRUE(line_->Connected());
  // The program's form feed clears the page's screen; code page 437 goes as UTF-8.
  const uint8_t out[] = {'x', 0x0C, 0xC4, 0xDB};
  EXPECT_EQ(line_->Write(out, sizeof out), int(sizeof out));
  auto frame = WhilePolling([&] { return caller->Frame(); });
  EXPECT_EQ(frame.first, 0x82);
  EXPECT_EQ(frame.second, "x\x1b[H\x1b[2J\xE2\x94\x80\xE2\x96\x88");
  // The page's Backspace (DEL) reaches the program as BS; a text frame counts as well.
  caller->Send(Masked(2, "ab\x7F") + Masked(1, "\xE2\x94\x80\r"));
  EXPECT_EQ(ReadAll(5), "ab\x08\xC4\r");
}

TEST_F(WebLineTest, PingsAnsweredAndThePageServedDuringTheSession) {
  auto caller = OpenSession();
  ASSERT_TRUE(line_);
  caller->Send(Masked(9, "hello"));
  auto pong = WhilePolling([&] { return caller->Frame(); });
  EXPECT_EQ(pong, (std::pair<int, std::string>{0x8A, "hello"}));

  EXPECT_EQ(Status(AskDuringSession(Get("/"))), "HTTP/1.1 200 OK");
  EXPECT_EQ(Status(AskDuringSession("GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(9000, 'x') + "\r\n\r\n")),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // The session has its caller: a second one is turned away.
  EXPECT_EQ(Status(AskDuringSession(Upgrade(port_, origin_))), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(line_->Connected());
}

TEST_F(WebLineTest, IdleConnectionsCannotKeepThePageFromACaller) {
  auto caller = OpenSession();
  ASSERT_TRUE(line_);
  // Connections that never send a request fill every place the line has.
  std::vector<std::unique_ptr<Browser>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<Browser>(port_));
    WhilePolling([&] { usleep(2000); return 0; });   // taken one after the other
  }
  EXPECT_EQ(Status(AskDuringSession(Get("/"))), "HTTP/1.1 200 OK");
  // The one that waited longest made room.
  EXPECT_EQ(idle.front()->All(), "");
  EXPECT_TRUE(line_->Connected());
}

TEST_F(WebLineTest, CloseFrameIsLossOfCarrier) {
  auto caller = OpenSession();
  ASSERT_TRUE(line_);
  caller->Send(Masked(2, "q") + Masked(8, "\x03\xE9"));
  EXPECT_EQ(ReadAll(1), "q");
  EXPECT_TRUE(PollUntil([&] { return !line_->Connected(); }));
  // Our answer repeats the code, then the connection ends.
  EXPECT_EQ(caller->Frame(), (std::pair<int, std::string>{0x88, "\x03\xE9"}));
}

TEST_F(WebLineTest, DroppedConnectionIsLossOfCarrier) {
  auto caller = OpenSession();
  ASSERT_TRUE(line_);
  caller.reset();
  EXPECT_TRUE(PollUntil([&] { return !line_->Connected(); }));
}

TEST_F(WebLineTest, HangupTellsThePage) {
  auto caller = OpenSession();
  ASSERT_TRUE(line_);
  line_->Hangup();
  EXPECT_FALSE(line_->Connected());
  EXPECT_EQ(caller->Frame(), (std::pair<int, std::string>{0x88, "\x03\xE8"}));
  EXPECT_EQ(caller->All(), "");
}

// After the close handshake the line ends the connection itself, though
// the caller keeps its end open; so it does after its close for a broken
// frame. Either way the carrier drops at once.
TEST_F(WebLineTest, CloseHandshakeEndsTheConnection) {
  struct Case {
    const char* what;
    std::string frames;
    std::string answer;   // our close frame's payload
  } cases[] = {
      {"the caller's close", Masked(8, "\x03\xE8"), "\x03\xE8"},
      {"an invalid close code", Masked(8, "\x03\xED"), "\x03\xEA"},
      {"a text frame that is not UTF-8", Masked(1, "a\xC0\xAF"), "\x03\xEF"},
      {"an unmasked frame", std::string("\x82\x01x", 3), "\x03\xEA"},
  };
  for (const Case& c : cases) {
    port_ = FreePort();
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    auto caller = OpenSession();
    ASSERT_TRUE(line_) << c.what;
    caller->Send(c.frames);
    EXPECT_TRUE(PollUntil([&] { return !line_->Connected(); })) << c.what;
    auto frame = caller->Frame();
    EXPECT_EQ(frame, (std::pair<int, std::string>{0x88, c.answer})) << c.what;
    EXPECT_TRUE(caller->Ends()) << c.what;
    line_.reset();
  }
}

// A quiet session is pinged; a caller that answers stays, one that stops
// answering is a loss of carrier by the next ping's time.
TEST_F(WebLineTest, QuietSessionIsPingedAndADeadCallerDropped) {
  options_ = ",ping=1";
  auto caller = OpenSession();
  ASSERT_TRUE(line_);
  for (int i = 0; i < 2; ++i) {
    auto ping = WhilePolling([&] { return caller->Frame(); });
    EXPECT_EQ(ping.first, 0x89) << i;
    caller->Send(Masked(10, ping.second));
  }
  EXPECT_TRUE(line_->Connected());
  // No more answers: the line gives the caller up.
  EXPECT_TRUE(PollUntil([&] { return !line_->Connected(); }));
}

// A hang-up behind more input than the line holds is seen at once, not
// after the program has read its way through the input.
TEST_F(WebLineTest, HangupBehindAPasteIsSeenAtOnce) {
  auto caller = OpenSession();
  ASSERT_TRUE(line_);
  std::string paste;
  for (int i = 0; i < 8; ++i) paste += Masked(2, std::string(125, 'k'));
  std::string frames;
  for (int i = 0; i < 64; ++i) frames += paste;   // 64000 keys
  caller->Send(frames);
  EXPECT_FALSE(ReadAll(1).empty());
  usleep(100000);   // the keys are on the line's side
  caller.reset();
  EXPECT_TRUE(PollUntil([&] { return !line_->Connected(); }));
}

// The session goes only to the caller who presents the run's token, and
// only through a name the line serves.
TEST_F(WebLineTest, OnlyTheTokenTakesTheSession) {
  std::string none, wrong, foreign;
  auto caller = OpenSession([&] {
    auto ask = [&](const std::string& request) {
      Browser b(port_);
      b.Send(request);
      return b.All();
    };
    none = ask(Upgrade(port_, origin_, ""));
    wrong = ask(Upgrade(port_, origin_, "line-test-tokeN"));
    std::string rebound = Upgrade(port_, "http://attacker.example:" + std::to_string(port_));
    rebound.replace(rebound.find("Host: 127.0.0.1"), 15, "Host: attacker.example");
    foreign = ask(rebound);
  });
  ASSERT_TRUE(line_);
  EXPECT_EQ(Status(none), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(Status(wrong), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(Status(foreign), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(Status(answer_), "HTTP/1.1 101 Switching Protocols");
}

TEST(WebLineOpenTest, Errors) {
  TempDir noPage;
  setenv("PC_WEB_DIR", noPage.Path().c_str(), 1);
  struct Case {
    std::string setting, error;
  } cases[] = {
      {"listen:" + std::to_string(FreePort()) + ",web", "no index.html"},
      {"tcp:127.0.0.1:1,web", "the web option goes with listen:"},
      {"stdio,web", "the web option goes with listen:"},
      {"listen:2323,web,telnet", "speaks no telnet"},
      {"listen::2323,web", "write listen:2323 for this machine only, or listen:0.0.0.0:2323"},
      {"listen:[]:2323", "no host before the port"},
      {"listen:2323,token=abcdefgh", "go with a web line"},
      {"listen:2323,web,token=short", "is not 8 to 128 letters"},
      {"listen:2323,web,token=has/slash", "is not 8 to 128 letters"},
      {"listen:2323,web,host=", "is not a host name"},
      {"listen:2323,web,ping=0", "unknown line option"},
  };
  for (const Case& c : cases) {
    uint32_t baud;
    std::string error;
    EXPECT_FALSE(pc::OpenLine(c.setting, baud, error)) << c.setting;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.setting << ": " << error;
  }
  unsetenv("PC_WEB_DIR");
}

}  // namespace
