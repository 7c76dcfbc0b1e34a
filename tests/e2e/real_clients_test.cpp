// Whole sessions through programs nobody on the project wrote: a bulletin
// board's way of running a door on standard input and output through
// socat's pseudo-terminal (not raw), and a caller with Debian's telnet in
// a tmux pane on a telnet line that asks the terminal what it is.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/tmux_fixture.h"
#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

bool Have(const char* program) { return access(program, X_OK) == 0; }

// A returning player with 500 gold and an account of 200 (Monday: no
// interest) plays gold and gems in and out and the nursery.
const Moves kMoves{false, 100, 50, 2, 2, true};

void SetUpVisit(const VaultHost& host) {
  host.SetPlayers({Player{500, 5, 3, 0, 2}});
  host.SetAccount("#Bob.act", {200, 4, 1, 1, 1, 1});
}

void ExpectVisitSaved(const VaultHost& host) {
  EXPECT_EQ(host.Record(0).gold, 400) << "less the nursery's fee of 50";
  EXPECT_EQ(host.Record(0).gems, 3);
  EXPECT_EQ(host.Record(0).kids, 3) << "the children and the one in the nursery came back";
  EXPECT_EQ(host.Account("#Bob.act"), (std::vector<long>{250, 4, 1, 1, 0, 1}));
}

TEST(RealClients, StdioOnSocatsPseudoTerminal) {
  if (!Have("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (make installs it as root)";
  VaultHost host;
  SetUpVisit(host);
  int port = FreePort();
  // The door's part as a BBS runs it: the terminal's settings noted before
  // and after the program, which has the pty as standard input and output.
  host.Write("door.sh", "stty -g >\"$DIR/before.txt\"\n"
                        "PC_COM1=stdio \"$@\"\n"
                        "echo $? >\"$DIR/code.txt\"\n"
                        "stty -g >\"$DIR/after.txt\"\n");
  host.Write("socat.sh", "exec /usr/bin/socat TCP-LISTEN:" + std::to_string(port) +
                             ",bind=127.0.0.1,reuseaddr \"EXEC:/bin/sh $DIR/door.sh $*,pty,stderr\"\n");
  Session s;
  s.remote = true;
  s.line = "stdio (set by door.sh)";
  s.env = {"DIR=" + host.Dir()};
  s.wrapper = {"/bin/sh", host.Path("socat.sh")};
  s.connect = [port] { return ConnectWhenListening(port); };
  s.caller = [](Caller& caller) { EXPECT_EQ(Play(caller, MovesScript(kMoves)), ""); };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(host.Read("code.txt"), "0\n");
  ExpectVisitSaved(host);
  // Nothing came back as an echo, and output went out as it was written.
  EXPECT_EQ(out.remote.find("\r\r\n"), std::string::npos);
  EXPECT_FALSE(host.Read("before.txt").empty());
  EXPECT_EQ(host.Read("after.txt"), host.Read("before.txt"));
}

// The caller's keys for an answer as tmux names them: text, with "\r" as
// Enter. The first deposit of gold is typed with a slip corrected by
// Backspace (the terminal sends DEL).
std::vector<std::vector<std::string>> KeysFor(const std::string& prompt, const std::string& answer,
                                              bool& slipped) {
  if (!slipped && prompt == "How much would you like to deposit?") {
    slipped = true;
    return {{"15"}, {"BSpace"}, {answer.substr(1, answer.size() - 2)}, {"Enter"}};
  }
  std::vector<std::vector<std::string>> keys;
  std::string text = answer;
  bool enter = !text.empty() && text.back() == '\r';
  if (enter) text.pop_back();
  if (!text.empty()) keys.push_back({text});
  if (enter) keys.push_back({"Enter"});
  return keys;
}

TEST(RealClients, TelnetInTmuxOnAnAutoLine) {
  if (!Have("/usr/bin/telnet") || !Tmux::Installed())
    GTEST_SKIP() << "telnet or tmux is not installed (make installs them as root)";
  VaultHost host;
  SetUpVisit(host);
  int port = FreePort();
  Session s;
  s.remote = true;   // the drop file's COM port
  host.Write("INFO.1", DropFileText(s));
  s.remote = false;  // no caller of the test's own: telnet is the caller
  s.writeDrop = false;
  s.clockRate = 0.25;   // the start-up box stays for two seconds
  s.env = {"PC_COM1=listen:127.0.0.1:" + std::to_string(port) + ",telnet,auto"};
  s.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + ShellQuote(host.Path("stderr.txt"))};
  Tmux tmux(host.Dir());
  std::string dump = host.Path("screen.txt");
  bool slipped = false;
  s.running = [&](int pid) {
    ASSERT_TRUE(tmux.Start(80, 25, "exec env -i PATH=/usr/bin:/bin TERM=xterm-256color sh -c "
                                   "'n=0; until telnet 127.0.0.1 " + std::to_string(port) +
                                       " || [ $n -ge 300 ]; do n=$((n+1)); sleep 0.1; done'"));
    // The start-up box in its glyphs and colours.
    ASSERT_TRUE(tmux.WaitForText("┌─────────")) << tmux.Text();
    EXPECT_TRUE(tmux.WaitForText("└─────────")) << tmux.Text();
    EXPECT_EQ(CompareWithDump(tmux, dump, pid, 1, 23), "") << "the start-up box";
    for (const auto& [prompt, answer] : MovesScript(kMoves)) {
      ASSERT_TRUE(tmux.WaitForText(prompt)) << prompt << "\n" << tmux.Text();
      // Each cleared screen holds only what the program drew on it.
      EXPECT_EQ(CompareWithDump(tmux, dump, pid, 1, 23), "") << prompt;
      std::string shown = tmux.Capture(true);
      std::vector<std::vector<std::string>> keys = KeysFor(prompt, answer, slipped);
      for (const auto& k : keys) tmux.Keys(k, k[0] != "Enter" && k[0] != "BSpace");
      if (!keys.empty())
        tmux.WaitFor([&](const std::string&) { return tmux.Capture(true) != shown; });
    }
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  ExpectVisitSaved(host);
  EXPECT_EQ(host.Read("stderr.txt"),
            "Waiting for the caller: telnet 127.0.0.1 " + std::to_string(port) + "\n"
            "listen:127.0.0.1:" + std::to_string(port) +
                ",telnet,auto: terminal XTERM-256COLOR: the xterm profile (utf8, ffclear, delbs, blackbg)\n");
  EXPECT_TRUE(slipped);
}

}  // namespace
}  // namespace e2e
