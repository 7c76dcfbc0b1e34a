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

}  // namespace
}  // namespace e2e
