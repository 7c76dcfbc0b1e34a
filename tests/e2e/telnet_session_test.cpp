// A whole session of the built OakVault waiting for a telnet caller on a
// TCP port of the loopback: the options offered and refused, telnet's
// line ends and escapes in the caller's input, and the menus played to a
// normal end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

const char kIac = char(0xFF), kWill = char(0xFB), kWont = char(0xFC), kDo = char(0xFD),
           kDont = char(0xFE), kSb = char(0xFA), kSe = char(0xF0);
const char kEcho = 1, kSga = 3, kTerminalType = 24, kNaws = 31;

std::string Cmd(char verb, char option) { return {kIac, verb, option}; }

// A remote session on a free loopback port with the line options given,
// through the UART or the FOSSIL driver, and its telnet caller.
bool ListenForTelnet(Session& s, bool fossil, const std::string& options) {
  int port = FreePort();
  if (port <= 0) return false;
  s.remote = true;
  s.fossil = fossil;
  s.line = "listen:127.0.0.1:" + std::to_string(port) + options;
  s.connect = [port] { return ConnectWhenListening(port); };
  s.telnet = true;
  return true;
}

// A telnet caller opens an account and deposits twice, with telnet's
// escapes and line ends in its input, then leaves with Q twice.
void PlayTelnetSession(bool fossil) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  Session s;
  ASSERT_TRUE(ListenForTelnet(s, fossil, ",telnet"));
  s.caller = [](Caller& caller) {
    ASSERT_GE(caller.Fd(), 0) << "no connection";
    // What a client says at once: yes to the server's offers, and two
    // requests of its own that the server does not support.
    caller.Send(Cmd(kDo, kEcho) + Cmd(kDo, kSga) + Cmd(kWill, kSga) + Cmd(kDo, kTerminalType) +
                Cmd(kWill, kNaws));
    const std::string windowSize = std::string{kIac, kSb, kNaws, 0, 80, 0, 24, kIac, kSe};
    const Script script = {
        {"Y/n", "\r\n"},   // Enter opens the account
        {"Press any key", " "},
        {"Oak Vault Menu", windowSize + "M"},
        {"Gold Cache Menu", "D"},
        {"How much would you like to deposit?", std::string("5") + kIac + kIac + "\r" + '\0'},
        {"Press any key", " "},
        {"Gold Cache Menu", "D"},
        {"How much would you like to deposit?", "100\r\n"},
        {"Press any key", " "},
        {"Gold Cache Menu", "Q"},
        {"Oak Vault Menu", "Q"},
    };
    ASSERT_EQ(Play(caller, script), "");
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);

  // The server's offer comes first on the line; of the client's requests
  // only the unsupported ones are answered, with a refusal each.
  const std::string offer = Cmd(kWill, kEcho) + Cmd(kWill, kSga) + Cmd(kDo, kSga);
  EXPECT_EQ(out.raw.substr(0, offer.size()), offer);
  EXPECT_EQ(out.commands, offer + Cmd(kWont, kTerminalType) + Cmd(kDont, kNaws));
  // IAC IAC arrives as one FFh, which the line input shows as "." and
  // which makes the amount no number: a deposit of 0.
  const std::string esc = "\x1b";
  EXPECT_NE(out.remote.find("(1 for All)\r\n5.\r\nThanks for depositing " + esc + "[1;32m0 "),
            std::string::npos);
  EXPECT_NE(out.remote.find("(1 for All)\r\n100\r\nThanks for depositing " + esc + "[1;32m100 "),
            std::string::npos);
  // CR LF and CR NUL are one Enter each: no key is left over to answer a
  // pause or redraw a menu.
  EXPECT_EQ(Count(out.remote, "Oak Vault Menu"), 2);
  EXPECT_EQ(Count(out.remote, "Gold Cache Menu"), 3);
  EXPECT_EQ(Count(out.remote, "Press any key"), 3);
  // The box characters go out as single bytes: telnet escapes only FFh.
  EXPECT_NE(out.remote.find("\xDA" + std::string(33, '\xC4') + "\xBF"), std::string::npos);

  EXPECT_EQ(host.Record(0).gold, 150);
  EXPECT_EQ(host.Account("#Bob.act"), (std::vector<long>{100, 0, 0, 0, 0, 1}));
  EXPECT_NE(out.console.find("De-initializing Async Handler!"), std::string::npos);
  std::vector<std::string> drop = DropLines(host);
  ASSERT_EQ(drop.size(), 14u);
  EXPECT_EQ(drop[11], fossil ? "FOSSIL" : "INTERNAL");
}

// The same caller through either back-end: the program's UART or the
// resident FOSSIL driver.
TEST(TelnetSession, ATelnetCallerPlaysToTheEnd) {
  for (bool fossil : {false, true}) {
    SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
    PlayTelnetSession(fossil);
  }
}

// A caller whose terminal shows 12 rows (NAWS, on a line that asks) gets
// the pause after 11 lines of the 13-line information screen, with the
// prompt on its last row; one that says nothing gets the whole screen.
void PlaySmallWindow(bool fossil, bool sayWindow) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
  Session s;
  ASSERT_TRUE(ListenForTelnet(s, fossil, ",telnet,auto"));
  s.caller = [sayWindow](Caller& caller) {
    ASSERT_GE(caller.Fd(), 0) << "no connection";
    caller.Send(Cmd(kDo, kEcho) + Cmd(kDo, kSga) + Cmd(kWill, kSga) + Cmd(kWont, kTerminalType) +
                (sayWindow ? Cmd(kWill, kNaws) : Cmd(kWont, kNaws)));
    const std::string windowSize = std::string{kIac, kSb, kNaws, 0, 80, 0, 12, kIac, kSe};
    Script script = {
        {"Press any key", " "},
        {"Oak Vault Menu", (sayWindow ? windowSize : "") + "I"},
    };
    if (sayWindow) script.push_back({"<More>", " "});
    script.push_back({"Press any key", " "});
    script.push_back({"Oak Vault Menu", "Q"});
    ASSERT_EQ(Play(caller, script), "");
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  size_t more = out.remote.find("you are found!\r\n<More>");
  if (sayWindow) {
    ASSERT_NE(more, std::string::npos) << out.remote;
    // The rest of the screen comes on a fresh page.
    size_t clear = out.remote.find("\x0c", more);
    ASSERT_NE(clear, std::string::npos);
    EXPECT_GT(out.remote.find("have an account!", more), clear);
  } else {
    EXPECT_EQ(out.remote.find("<More>"), std::string::npos);
  }
}

TEST(TelnetSession, PausesBeforeTheCallersWindowScrolls) {
  for (bool fossil : {false, true})
    for (bool sayWindow : {true, false}) {
      SCOPED_TRACE(std::string(fossil ? "FOSSIL" : "UART") + (sayWindow ? ", NAWS 80x12" : ", no NAWS"));
      PlaySmallWindow(fossil, sayWindow);
    }
}

}  // namespace
}  // namespace e2e
