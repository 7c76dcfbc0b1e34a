// A remote session through the UART back-end, on COM1 wired to an
// in-memory line, run as a whole program.
#include <memory>

#include <gtest/gtest.h>

#include "door/session.h"
#include "harness.h"
#include "pc/console.h"
#include "pc/serial.h"

namespace {

std::string Hex(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void RemoteSession() {
  auto owned = std::make_unique<pc::MemoryLine>();
  pc::MemoryLine* line = owned.get();
  pc::WireComPort(0, std::move(owned), 38400);
  DriverStart();
  harness::Report(std::string("open ") + (Port != nullptr ? "yes" : "no"));
  pc::Delay(300);
  line->TakeOutput();   // the start-up box
  WriteText("`2You`0have");
  line->Push("k");
  char ch = GetKey();
  harness::Report(std::string("key ") + ch);
  pc::Delay(300);
  harness::Report("sent " + Hex(line->TakeOutput()));
  DriverShutdown();
  harness::Report(std::string("hung up ") + (line->HungUp() ? "yes" : "no"));
}
harness::Scenario s("remote_session", RemoteSession);

TEST(RemoteSessionTest, CallerGetsColoursAndKeysAndStaysOnTheLineAtTheEnd) {
  // Graphics mode 1 in the drop file: plain text, and 1 goes back.
  struct Case { const char* graphics; std::string sent; };
  for (const Case& c : {Case{"3", "\x1b[0;32mYou\x1b[1;32mhave"}, Case{"1", "Youhave"}}) {
    SCOPED_TRACE(c.graphics);
    harness::Host h;
    auto lines = harness::StandardDropLines();
    lines[1] = c.graphics;
    lines[8] = "1";
    h.Drop("1", lines);
    auto r = h.Run("remote_session");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(h.Result(), "open yes\nkey k\nsent " + Hex(c.sent) + "\nhung up no\n");
    EXPECT_NE(r.screen.find("14400"), std::string::npos);   // the caller view names the speed
    std::string info = h.Info("1");
    EXPECT_EQ(info.substr(info.find("\r\n") + 2, 3), std::string(c.graphics) + "\r\n");
  }
}

}  // namespace
