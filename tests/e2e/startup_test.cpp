// The program's start: settings that cannot be used stop it with code 1
// before anything else runs, and the signals it uses cannot kill it while
// it starts (here while it waits for a caller on a telnet port).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

TEST(StartUp, UnusableSettingsStopBeforeAnythingRuns) {
  struct Case {
    const char* setting;
    const char* said;
    bool consoleStarted;   // the lines open after the console
  } cases[] = {
      {"PC_KEYBOARD=/nonexistent/keys", "PC_KEYBOARD: cannot open /nonexistent/keys", false},
      {"PC_DATE=2100-01-01", "PC_DATE: \"2100-01-01\" is not a date from 1980-01-01 to 2099-12-31", false},
      {"PC_DATE=1979-12-31", "PC_DATE: \"1979-12-31\"", false},
      {"PC_TIME=24:00", "PC_TIME: \"24:00\" is not a time of day", false},
      {"PC_COM1=fd:0,telnet,vt100", "unknown line option \"vt100\"", true},
      {"PC_COM1=fd:0,auto", "the option \"auto\" needs \"telnet\"", true},
  };
  for (const Case& c : cases) {
    VaultHost host;
    host.SetPlayers({Player{500, 5, 0, 0, 0}});
    Session s;
    std::string drop = DropFileText(s);
    host.Write("INFO.1", drop);
    std::string output;
    // The settings in question come last and win over the defaults
    // before them; standard error joins the output.
    std::string command = "PC_CONSOLE=none PC_SCREEN=" + host.Path("screen.txt") +
                          " PC_KEYBOARD=/dev/null PC_DATE=2024-01-01 PC_TIME=12:00 " + c.setting +
                          " " + OAKVAULT_BIN + " 1 " + host.Dir() + "/ 2>&1";
    int code = RunProgram({"/bin/sh", "-c", command}, host.Dir(), {"PATH=/usr/bin:/bin"}, output);
    EXPECT_EQ(code, 1) << c.setting << ": " << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << c.setting << ": " << output;
    EXPECT_EQ(host.Read("INFO.1"), drop) << c.setting;
    if (!c.consoleStarted) {
      EXPECT_FALSE(host.Exists("screen.txt")) << c.setting << ": not even the console ran";
    }
  }
}

TEST(StartUp, SignalsWhileWaitingForACallerEndThroughTheExitHooks) {
  struct Case {
    const char* what;
    std::vector<int> signals;
  } cases[] = {
      {"SIGTERM", {SIGTERM}},
      {"SIGINT", {SIGINT}},
      {"a screen dump request, then SIGTERM", {SIGUSR1, SIGTERM}},
  };
  for (const Case& c : cases) {
    VaultHost host;
    host.SetPlayers({Player{500, 5, 0, 0, 0}});
    int port = FreePort();
    Session s;
    s.env = {"PC_COM1=listen:127.0.0.1:" + std::to_string(port) + ",telnet"};
    s.running = [&](int pid) {
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!Listening(port) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (int sig : c.signals) {
        kill(pid, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    };
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0) << c.what;
    EXPECT_TRUE(host.Exists("screen.txt")) << c.what << ": the console's end ran";
    EXPECT_EQ(host.Read("INFO.1"), DropFileText(s)) << c.what << ": no session began";
  }
}

std::string ReadProc(int pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  std::string s;
  std::getline(in, s);
  return s;
}

// A FIFO as PC_FAULT_TRACE holds the start where the trace file is opened,
// before the console and the lines, until the test opens the reading end:
// a signal arriving there is one that arrives in the program's first
// moments.
TEST(StartUp, SignalsInTheFirstMomentsDoNotKillIt) {
  struct Case {
    const char* what;
    int signal;
    bool sessionRuns;   // a dump request does not stop the session
  } cases[] = {
      {"SIGUSR1", SIGUSR1, true},
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
  };
  for (const Case& c : cases) {
    VaultHost host;
    host.SetPlayers({Player{500, 5, 0, 0, 0}});
    host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
    std::string fifo = host.Path("trace");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Session s;
    s.keys = ScriptKeys({{"Press any key", " "}, {"Oak Vault Menu", "Q"}});
    s.env = {"PC_FAULT_TRACE=" + fifo};
    s.running = [&](int pid) {
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (ReadProc(pid, "wchan") != "wait_for_partner" && ReadProc(pid, "syscall").rfind("257 ", 0) != 0 &&
             std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      kill(pid, c.signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      // The trace is not needed: its writes find no reader and fail.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      close(reader);
    };
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0) << c.what;
    EXPECT_TRUE(host.Exists("screen.txt")) << c.what;
    EXPECT_EQ(out.console.find("Oak Vault Menu") != std::string::npos, c.sessionRuns) << c.what;
  }
}

}  // namespace
}  // namespace e2e
