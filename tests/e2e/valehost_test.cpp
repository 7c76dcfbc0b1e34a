// valehost, the host game's stand-in: the sample players, editing a
// record, and a session started from the module list the way Vale does.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace e2e
