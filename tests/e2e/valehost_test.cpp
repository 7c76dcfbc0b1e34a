// valehost, the host game's stand-in: the sample players, editing a
// record, and a session started from the module list the way Vale does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Valehost(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     int& code) {
  std::vector<std::string> argv = {VALEHOST_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  code = RunProgram(argv, "/", env, out);
  return out;
}

TEST(Valehost, InitShowAndSet) {
  VaultHost host;
  std::string vale = host.Path("vale");
  int code;
  Valehost({"init", vale}, {}, code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(fs::file_size(vale + "/PLAYER.DAT") % 236, 0u);
  EXPECT_EQ(fs::file_size(vale + "/3RDPARTY.DAT"), 0u);
  std::string shown = Valehost({"show", vale, "1"}, {}, code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(shown.find("level=1"), std::string::npos) << shown;
  shown = Valehost({"set", vale, "1", "gems", "-3"}, {}, code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(shown.find("gems=-3"), std::string::npos) << shown;
  Valehost({"set", vale, "99", "gems", "1"}, {}, code);
  EXPECT_NE(code, 0);
  Valehost({"set", vale, "1", "wisdom", "1"}, {}, code);
  EXPECT_NE(code, 0);
}

// An empty host before the port is refused before any session starts,
// rather than taken to mean every network.
TEST(Valehost, WebLineWithAnEmptyHostIsRefused) {
  VaultHost host;
  std::string vale = host.Path("vale");
  int code;
  Valehost({"init", vale}, {}, code);
  ASSERT_EQ(code, 0);
  int port = FreePort();
  Valehost({"play", vale, "--web", ":" + std::to_string(port)}, {"PC_CONSOLE=none"}, code);
  EXPECT_EQ(code, 1);
  EXPECT_LT(ConnectTo(port), 0) << "nothing listens";
}

// The installed entry names the program by its DOS path; valehost runs the
// OakVault beside it, which finds Vale's directory through drive C.
TEST(Valehost, PlaysTheModuleFromItsListEntry) {
  VaultHost host;
  fs::path vale = host.Path("VALE");
  int code;
  Valehost({"init", vale.string()}, {}, code);
  ASSERT_EQ(code, 0);
  fs::create_directories(vale / "OV");
  host.Write("VALE/3RDPARTY.DAT",
             "C:\\OTHER\\GAME.EXE * C:\\VALE\\\r\nOther\r\n"
             "C:\\VALE\\OV\\OakVault.exe * C:\\VALE\\\r\n`0O`2ak `0V`2ault\r\n");
  host.Write("VALE/OV.cfg", "C:\\VALE\\\r\nC:\\VALE\\OV\\\r\n");
  host.Write("VALE/OV/Int.dat", "5\r\n");
  host.Write("keys", Typed("Y  Q"));   // fee, its pause, the level-1 pause, quit
  std::vector<std::string> env = {
      "PC_CONSOLE=none", "PC_KEYBOARD=" + host.Path("keys"), "PC_DRIVE_C=" + host.Dir(),
      "PC_DATE=2024-01-02", "PC_CONSOLE_LOG=" + host.Path("console.log"),
  };
  std::string out = Valehost({"play", vale.string(), "--record", "1", "--node", "3", "--fairy"},
                             env, code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out.find("no OakVault entry"), std::string::npos) << out;
  EXPECT_NE(out.find("gold: 120 -> 70"), std::string::npos) << out;
  EXPECT_NE(host.Read("console.log").find("We only store gold for those above Level 1"),
            std::string::npos);
  EXPECT_EQ(host.Read("VALE/OV/#Bob.act"), "0\r\n0\r\n0\r\n0\r\n0\r\n2\r\n");
  EXPECT_NE(host.Read("VALE/INFO.3").find("\r\nFAIRY YES\r\n"), std::string::npos);
}

// A host directory given relative to where valehost runs, as after
// "valehost init demo2": the module still finds the drop file.
TEST(Valehost, PlaysInARelativeDirectory) {
  VaultHost host;
  int code;
  std::string out;
  code = RunProgram({VALEHOST_BIN, "init", "demo2"}, host.Dir(), {}, out);
  ASSERT_EQ(code, 0) << out;
  fs::path vale = host.Path("demo2");
  host.Write("demo2/OV.cfg", vale.string() + "/\r\n" + vale.string() + "/\r\n");
  host.Write("demo2/Int.dat", "5\r\n");
  host.Write("keys", Typed("Y  Q"));
  std::vector<std::string> env = {"PC_CONSOLE=none", "PC_KEYBOARD=" + host.Path("keys"),
                                  "PC_DATE=2024-01-02", "PC_CONSOLE_LOG=" + host.Path("console.log")};
  code = RunProgram({VALEHOST_BIN, "play", "demo2", "--record", "1"}, host.Dir(), env, out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(host.Read("console.log").find("NOT ** found"), std::string::npos) << host.Read("console.log");
  EXPECT_NE(out.find("gold: 120 -> 70"), std::string::npos) << out;
  EXPECT_EQ(host.Read("demo2/#Bob.act"), "0\r\n0\r\n0\r\n0\r\n0\r\n2\r\n");
}

// The directory init makes plays at once: its configuration names it as
// Vale's and the module's, at the demo's rate; the drop file names the
// caller after the player.
TEST(Valehost, InitMakesADirectoryThatPlays) {
  VaultHost host;
  std::string vale = host.Path("fresh");
  int code;
  Valehost({"init", vale}, {}, code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(host.Read("fresh/OV.cfg"), vale + "/\r\n" + vale + "/\r\n");
  EXPECT_EQ(host.Read("fresh/Int.dat"), "5\r\n");
  host.Write("keys", Typed("Y  Q"));
  std::vector<std::string> env = {"PC_CONSOLE=none", "PC_KEYBOARD=" + host.Path("keys"),
                                  "PC_DATE=2024-01-02"};
  std::string out = Valehost({"play", vale, "--record", "1", "--name", "Sir Bob"}, env, code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("gold: 120 -> 70"), std::string::npos) << out;
  EXPECT_NE(host.Read("fresh/INFO.1").find("\r\nSir Bob\r\nSir\r\nBob\r\n"), std::string::npos)
      << host.Read("fresh/INFO.1");
  // A sysop's own rate stays when init runs again.
  host.Write("fresh/Int.dat", "7.5\r\n");
  Valehost({"init", vale}, {}, code);
  EXPECT_EQ(host.Read("fresh/Int.dat"), "7.5\r\n");
}

// What the module would miss is said on standard error before it runs.
TEST(Valehost, PlaySaysWhatIsMissing) {
  struct Case {
    const char* what;
    std::function<void(const VaultHost&)> change;
    std::vector<std::string> env;
    std::string said;
  } cases[] = {
      {"no OV.cfg", [](const VaultHost& h) { h.Remove("vale/OV.cfg"); }, {},
       "valehost: no OV.cfg in "},
      {"no Int.dat", [](const VaultHost& h) { h.Remove("vale/Int.dat"); }, {},
       "valehost: no Int.dat in "},
      {"no keys for a local session", nullptr, {"PC_KEYBOARD="},
       "valehost: a local session without a terminal needs its keys in PC_KEYBOARD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VaultHost host;
    int code;
    Valehost({"init", host.Path("vale")}, {}, code);
    if (c.change) c.change(host);
    host.Write("keys", Typed("  Q"));
    std::string env = "PC_CONSOLE=none PC_KEYBOARD=" + host.Path("keys") + " PC_DATE=2024-01-02";
    for (const std::string& e : c.env) env += " " + e;
    // Bounded: a local session without keys used to wait for ever.
    std::string output;
    code = RunProgram({"/bin/sh", "-c", "timeout 60 env " + env + " " + VALEHOST_BIN + " play " +
                                            host.Path("vale") + " 2>" + host.Path("stderr.txt") +
                                            " </dev/null"},
                      "/", {"PATH=/usr/bin:/bin"}, output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(host.Read("stderr.txt").find(c.said), std::string::npos) << host.Read("stderr.txt");
  }
}

// The processes valehost started, from /proc.
std::vector<int> Children(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> pids;
  for (int p; in >> p;) pids.push_back(p);
  return pids;
}

// A signal to valehost reaches the session, and valehost waits for it:
// here a session waiting for its caller on a telnet port.
TEST(Valehost, PassesStopSignalsToTheSession) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    VaultHost host;
    std::string vale = host.Path("vale");
    int code;
    Valehost({"init", vale}, {}, code);
    int port = FreePort();
    std::string line = "PC_COM1=listen:127.0.0.1:" + std::to_string(port) + ",telnet";
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
      std::string path = "PATH=/usr/bin:/bin", console = "PC_CONSOLE=none";
      char* env[] = {path.data(), console.data(), line.data(), nullptr};
      execle(VALEHOST_BIN, VALEHOST_BIN, "play", vale.c_str(), "--com", "1", nullptr, env);
      _exit(127);
    }
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Listening(port) && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<int> session = Children(pid);
    ASSERT_EQ(session.size(), 1u);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "valehost ended by the signal itself";
    EXPECT_NE(kill(session[0], 0), 0) << "the session outlived valehost";
    EXPECT_FALSE(Listening(port));
  }
}

}  // namespace
}  // namespace e2e
