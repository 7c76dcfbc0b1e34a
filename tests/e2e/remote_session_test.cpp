// Whole remote sessions of the built OakVault with a caller on COM1,
// mostly over a socket pair handed over as a descriptor: the bytes the
// caller receives, the caller's answers and keys typed ahead, a caller who
// hangs up, the line left up at the end, the sysop's chat, plain text, and
// the other kinds of line (standard input and output, an outgoing TCP
// connection in UTF-8).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

const std::string kEsc = "\x1b";

// For failure messages: control bytes and the box characters as hex.
std::string Visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

int MinutesWrittenBack(const VaultHost& host) {
  std::vector<std::string> lines = DropLines(host);
  return lines.size() > 4 ? std::stoi(lines[4]) : -1;
}

// A new player opens an account, deposits 100 of the 250 gold left after
// the fee, and leaves with Q twice; every key is typed by the caller.
TEST(RemoteSession, OpeningAndDepositOverTheUart) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  Session s;
  s.remote = true;
  s.caller = [](Caller& caller) {
    ASSERT_EQ(Play(caller, {{"Y/n", "Y"},
                            {"Press any key", " "},
                            {"Oak Vault Menu", "M"},
                            {"Gold Cache Menu", "D"},
                            {"How much would you like to deposit?", "100\r"},
                            {"Thanks for depositing", ""},
                            {"Press any key", " "},
                            {"Gold Cache Menu", "Q"},
                            {"Oak Vault Menu", "Q"}}),
              "");
  };
  Outcome out = RunVault(host, s);
  const std::string& r = out.remote;
  SCOPED_TRACE(Visible(r.substr(0, 1500)));
  EXPECT_EQ(out.exitCode, 0);

  // The start-up: default colours, the form feed of the clear, black on
  // red, an empty line, then the top of the frame at row 1, column 22.
  const std::string top = "\xDA" + std::string(33, '\xC4') + "\xBF";
  EXPECT_EQ(r.find(kEsc + "[0;37m" + kEsc + "[40m" + "\x0C" + kEsc + "[0;30;41m\r\n" + kEsc +
                   "[1;22f" + top + "\r\n" + kEsc + "[2;22f\xB3"),
            0u);
  // Four credit lines of 33 characters in the frame, then the bottom and
  // the colours of the text after it.
  for (int row = 2; row <= 5; ++row) {
    const std::string left = kEsc + "[" + std::to_string(row) + ";22f\xB3";
    size_t at = r.find(left);
    ASSERT_NE(at, std::string::npos) << row;
    EXPECT_EQ(r.substr(at + left.size() + 33, 3), "\xB3\r\n") << row;
  }
  EXPECT_NE(r.find(kEsc + "[6;22f" + kEsc + "[0;30;41m\xC0" + std::string(33, '\xC4') +
                   "\xD9\r\n\r\n" + kEsc + "[1;37;40m"),
            std::string::npos);

  // The module's screens: the clear, green and light green text, and the
  // menu options as a magenta "<", a light green key and a magenta ">".
  EXPECT_NE(r.find("\x0C" + kEsc + "[0;32mYou do not have an account here"), std::string::npos);
  EXPECT_NE(r.find(kEsc + "[1;32mOak Vault Menu"), std::string::npos);
  EXPECT_NE(r.find(kEsc + "[0;35m<" + kEsc + "[1;32mD" + kEsc + "[0;35m> " + kEsc +
                   "[0;32mDeposit"),
            std::string::npos);
  EXPECT_NE(r.find(kEsc + "[0;35m<" + kEsc + "[1;32mQ" + kEsc + "[0;35m> " + kEsc + "[0;32mQuit"),
            std::string::npos);
  EXPECT_NE(r.find("You have " + kEsc + "[1;32m0 " + kEsc + "[0;32mGold cached here."),
            std::string::npos);
  EXPECT_NE(r.find("Thanks for depositing " + kEsc + "[1;32m100 " + kEsc + "[0;32mgold!"),
            std::string::npos);
  // The key pause is erased where it was written: blanks over it and the
  // cursor moved back.
  EXPECT_NE(r.find(";1f" + std::string(28, ' ') + std::string(28, '\b')), std::string::npos);
  // The amount typed comes back as its echo, the Enter as a line end.
  EXPECT_NE(r.find("100\r\n"), std::string::npos);
  EXPECT_EQ(Count(r, "Gold Cache Menu"), 2);
  EXPECT_EQ(Count(r, "Oak Vault Menu"), 2);
  // The session's own messages stay on the local screen.
  EXPECT_EQ(r.find("De-initializing Async Handler!"), std::string::npos);
  EXPECT_NE(out.console.find("De-initializing Async Handler!"), std::string::npos);
  EXPECT_NE(out.console.find("Thanks for depositing 100 gold!"), std::string::npos);

  EXPECT_EQ(host.Record(0).gold, 150);
  EXPECT_EQ(host.RecordByte(0, 155), 1);
  EXPECT_EQ(host.RecordByte(0, 170), 1);
  EXPECT_EQ(host.Account("#Bob.act"), (std::vector<long>{100, 0, 0, 0, 0, 1}));
  std::vector<std::string> drop = DropLines(host);
  ASSERT_EQ(drop.size(), 14u);
  EXPECT_EQ(drop[8], "1");
  EXPECT_EQ(drop[9], "38400");
  EXPECT_EQ(drop[11], "INTERNAL");
  int minutes = MinutesWrittenBack(host);
  EXPECT_TRUE(minutes >= 57 && minutes <= 59) << minutes;
}

const Script kOpenAndEnterGoldMenu = {
    {"Y/n", "Y"}, {"Press any key", " "}, {"Oak Vault Menu", "M"}, {"Gold Cache Menu", "D"}};

Script Then(Script script, const Script& more) {
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

// The caller closes the line somewhere in the session: the program ends at
// once as a carrier loss, with the record as the session left it except
// for the two flag bytes, and the drop file written back.
TEST(RemoteSession, CallerHangsUp) {
  struct Case {
    const char* where;
    Script script;        // played before the hang-up
    std::string last;     // the hang-up comes once this has arrived
    int32_t gold;
    std::vector<long> account;
    std::string parting = "";   // sent just before the hang-up
  } cases[] = {
      {"at the fee prompt", {}, "Y/n", 300, {}},
      {"while typing an amount",
       Then(kOpenAndEnterGoldMenu, {{"How much would you like to deposit?", "10"}}), "10", 250,
       {0, 0, 0, 0, 0, 1}},
      {"at the key pause after a deposit",
       Then(kOpenAndEnterGoldMenu, {{"How much would you like to deposit?", "100\r"}}),
       "Press any key", 150, {100, 0, 0, 0, 0, 1}},
      {"at the gold menu after a deposit",
       Then(kOpenAndEnterGoldMenu,
            {{"How much would you like to deposit?", "100\r"}, {"Press any key", " "}}),
       "Gold Cache Menu", 150, {100, 0, 0, 0, 0, 1}},
      {"while the information screen is written",
       {{"Y/n", "Y"}, {"Press any key", " "}}, "Oak Vault Menu", 250, {0, 0, 0, 0, 0, 1}, "I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    VaultHost host;
    host.SetPlayers({{300, 5}, {77, 3}});
    const std::string before = host.Read("PLAYER.DAT");
    Session s;
    s.remote = true;
    s.caller = [&](Caller& caller) {
      ASSERT_EQ(Play(caller, c.script), "");
      ASSERT_TRUE(caller.WaitForNext(c.last));
      caller.Send(c.parting);
      caller.Hangup();
    };
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.console.find("Carrier Dropped, returning TO BBS."), std::string::npos);
    EXPECT_EQ(Count(out.console, "De-initializing Async Handler!"), 1);

    const std::string after = host.Read("PLAYER.DAT");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(host.Record(0).gold, c.gold);
    EXPECT_EQ(host.RecordByte(0, 155), 0);
    EXPECT_EQ(host.RecordByte(0, 170), 0);
    for (size_t i = 0; i < after.size(); ++i) {
      bool changed = i == 155 || i == 170 || (i >= 109 && i < 113);
      if (!changed) { EXPECT_EQ(after[i], before[i]) << "byte " << i; }
    }
    EXPECT_EQ(host.Account("#Bob.act"), c.account);
    ASSERT_EQ(DropLines(host).size(), 14u);
    int minutes = MinutesWrittenBack(host);
    EXPECT_TRUE(minutes >= 57 && minutes <= 59) << minutes;
  }
}

// At a normal end the program closes the port without hanging up on the
// caller, who goes back to the host game on the same line: the line ends
// only with the program, for either back-end, and the host gets its
// socket back blocking, as it handed it over.
TEST(RemoteSession, NormalEndLeavesTheLineUp) {
  for (bool fossil : {false, true}) {
    SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
    VaultHost host;
    Session s = RemoteVisit(host, {0, 0, 0, 0, 0, 1});
    s.fossil = fossil;
    s.holdProgramEnd = true;
    s.caller = [](Caller& caller) {
      ASSERT_EQ(Play(caller, {{"Welcome back", ""}, {"Press any key", " "}, {"Oak Vault Menu", "Q"}}),
                "");
    };
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_FALSE(out.hungUpByProgram);
    ASSERT_GE(out.programEndFlags, 0);
    EXPECT_EQ(out.programEndFlags & O_NONBLOCK, 0);
    EXPECT_NE(out.remote.find("Quit\r\n"), std::string::npos);
    EXPECT_NE(out.console.find("De-initializing Async Handler!"), std::string::npos);
    EXPECT_EQ(DropLines(host).at(11), fossil ? "FOSSIL" : "INTERNAL");
  }
}

// A caller who types far ahead (a pasted block of keys) loses none of
// them: each screen takes its keys from what is waiting, through either
// back-end.
TEST(RemoteSession, KeysTypedAhead) {
  constexpr int kDeposits = 60;
  for (bool fossil : {false, true}) {
    SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
    VaultHost host;
    Session s = RemoteVisit(host, {0, 0, 0, 0, 0, 1});
    s.fossil = fossil;
    s.caller = [](Caller& caller) {
      std::string keys = " ";   // the welcome's key pause
      for (int i = 0; i < kDeposits; ++i) keys += "MD2\r Q";
      ASSERT_EQ(Play(caller, {{"Press any key", keys + "Q"}}), "");
    };
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(Count(out.remote, "Thanks for depositing"), kDeposits);
    EXPECT_EQ(host.Record(0).gold, 300 - 2 * kDeposits);
    EXPECT_EQ(host.Account("#Bob.act").at(0), 2 * kDeposits);
    EXPECT_EQ(out.console.find("LineError"), std::string::npos);
  }
}

// The sysop presses F2 at the first key pause and chats: the caller sees
// the chat's banner and types in yellow; ESC ends the chat, and the byte
// it leaves answers the pause.
TEST(RemoteSession, SysopChatsWithTheCaller) {
  VaultHost host;
  Session s = RemoteVisit(host, {0, 0, 0, 0, 0, 1});
  s.keys = std::string("\0\x3C", 2);
  s.caller = [](Caller& caller) {
    ASSERT_EQ(Play(caller, {{"A higher power appears before you!", "hi\x1b"}, {"Oak Vault Menu", "Q"}}),
              "");
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  const std::string& r = out.remote;
  EXPECT_NE(r.find(kEsc + "[19;1f" + kEsc + "[0;30;46m With a blinding FLASH!"), std::string::npos);
  EXPECT_NE(r.find("\xAF" + kEsc + "[1;36m" + kEsc + "[1;33mhi"), std::string::npos);
  EXPECT_EQ(r.find("[ESC] to exit."), std::string::npos);
  EXPECT_NE(out.console.find("[ESC] to exit."), std::string::npos);
  EXPECT_EQ(Count(r, "Oak Vault Menu"), 1);
  EXPECT_EQ(Count(r, "Press any key"), 1);
}

// A caller in plain text (graphics mode 1): no colour reaches either side,
// while the cursor moves still go out as ANSI sequences, which the local
// screen, written directly, shows as they are.
TEST(RemoteSession, PlainTextCaller) {
  VaultHost host;
  Session s = RemoteVisit(host, {0, 0, 0, 0, 0, 1});
  s.graphics = 1;
  s.caller = [](Caller& caller) {
    ASSERT_EQ(Play(caller, {{"Press any key", " "}, {"Oak Vault Menu", "Q"}}), "");
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  const std::string& r = out.remote;
  EXPECT_EQ(r.find("\x0C\r\n" + kEsc + "[1;22f\xDA"), 0u);
  // Every sequence the caller gets is a cursor move.
  for (size_t at = r.find(kEsc); at != std::string::npos; at = r.find(kEsc, at + 1)) {
    size_t end = r.find_first_not_of("[0123456789;", at + 1);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(r[end], 'f') << Visible(r.substr(at, end - at + 1));
  }
  EXPECT_NE(r.find("<M> Cache your Gold"), std::string::npos);
  EXPECT_NE(out.console.find("\u2190[1;22f"), std::string::npos);   // ESC drawn as its glyph
  EXPECT_EQ(DropLines(host).at(1), "1");
}

// The caller on the program's standard input and output, as a host that
// runs its doors on the connection itself: the line carries the session
// and nothing of the local screen.
TEST(RemoteSession, OverStandardInputAndOutput) {
  VaultHost host;
  Session s = RemoteVisit(host, {0, 0, 0, 0, 0, 1});
  s.line = "stdio";
  s.caller = [](Caller& caller) {
    ASSERT_EQ(Play(caller, {{"Press any key", " "}, {"Oak Vault Menu", "Q"}}), "");
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.remote.find(kEsc + "[0;37m" + kEsc + "[40m\x0C"), 0u);
  EXPECT_NE(out.remote.find(kEsc + "[1;32mOak Vault Menu"), std::string::npos);
  // The menu is the last the caller gets: nothing of the console's own
  // start or end is written on the line.
  ASSERT_GE(out.remote.size(), 6u);
  EXPECT_EQ(out.remote.substr(out.remote.size() - 6), "Quit\r\n");
  EXPECT_EQ(out.remote.find("De-initializing Async Handler!"), std::string::npos);
  EXPECT_NE(out.console.find("De-initializing Async Handler!"), std::string::npos);
  EXPECT_EQ(DropLines(host).size(), 14u);
}

// The program dials out to the caller (tcp:HOST:PORT) and sends code page
// 437 as UTF-8: the frame arrives as box-drawing characters, the rest of
// the ANSI stream as it is.
TEST(RemoteSession, OutgoingTcpLineInUtf8) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

  VaultHost host;
  Session s = RemoteVisit(host, {0, 0, 0, 0, 0, 1});
  s.line = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ",utf8";
  s.connect = [listener] { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); };
  s.caller = [](Caller& caller) {
    ASSERT_EQ(Play(caller, {{"Press any key", " "}, {"Oak Vault Menu", "Q"}}), "");
  };
  Outcome out = RunVault(host, s);
  close(listener);
  EXPECT_EQ(out.exitCode, 0);
  std::string line;
  for (int i = 0; i < 33; ++i) line += "\u2500";
  EXPECT_NE(out.remote.find(kEsc + "[1;22f\u250C" + line + "\u2510\r\n" + kEsc + "[2;22f\u2502"),
            std::string::npos);
  EXPECT_NE(out.remote.find("\u2514" + line + "\u2518"), std::string::npos);
  EXPECT_EQ(out.remote.find('\xC4'), std::string::npos);   // no raw frame bytes
  EXPECT_NE(out.remote.find(kEsc + "[1;32mOak Vault Menu"), std::string::npos);
  EXPECT_NE(out.console.find("De-initializing Async Handler!"), std::string::npos);
}

}  // namespace
}  // namespace e2e
