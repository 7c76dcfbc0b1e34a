// The installer puts the module into a host directory made by the host
// stand-in; the stand-in then starts the module from its module list, and
// the session finds the configuration and the rate the installer wrote.
#include <gtest/gtest.h>

#include "e2e/vault_fixture.h"
#include "setup/headless.h"

namespace {

namespace fs = std::filesystem;
using headless::ReadFile;

TEST(OvSetupEndToEnd, InstalledModuleRunsFromTheListWithTheRateSet) {
  TempDir tmp("ovtest");
  const fs::path driveC = fs::path(tmp.Path()) / "c";
  const fs::path vale = driveC / "Vale";
  const fs::path ov = vale / "OV";
  const fs::path io = fs::path(tmp.Path()) / "io";
  fs::create_directories(ov);
  const headless::Env env = {{"PC_DRIVE_C", driveC.string()}};

  auto init = headless::Run(VALEHOST_BIN, {"init", vale.string()}, fs::path(tmp.Path()), "", io);
  if (init.exitCode != 0 || !fs::exists(vale / "PLAYER.DAT"))
    GTEST_SKIP() << "valehost cannot make a host directory";

  // Run from the module's directory, as the sysop would.
  auto setup = headless::Run(OVSETUP_BIN, {}, ov,
                             "cC:\\Vale\\\rC:\\Vale\\OV\\\r" "i " "s7\r" "q", io, env);
  ASSERT_EQ(setup.exitCode, 0);
  EXPECT_EQ(ReadFile(ov / "Int.dat"), "7\r\n");
  EXPECT_EQ(ReadFile(vale / "3RDPARTY.DAT"),
            "C:\\Vale\\OV\\OakVault.exe * C:\\Vale\\\r\n`0O`2ak `0V`2ault\r\n");

  // Record 2 has gold enough for the fee and is above level 1: open an
  // account, look at the gold cache's rate line, leave.
  auto play = headless::Run(VALEHOST_BIN, {"play", vale.string(), "--record", "2"}, vale,
                            e2e::Typed("Y MQQ"), io, env);
  EXPECT_EQ(play.exitCode, 0) << play.output;
  EXPECT_EQ(play.output.find("no OakVault entry"), std::string::npos) << play.output;
  EXPECT_NE(play.console.find("Present interest rate is 7%"), std::string::npos) << play.console;
  EXPECT_NE(play.output.find("gold: 5000 -> 4950"), std::string::npos) << play.output;
  EXPECT_TRUE(fs::exists(ov / "#Elwen.act"));   // in ModuleDir, line 2 of OV.cfg

  auto remove = headless::Run(OVSETUP_BIN, {}, ov, "u q", io, env);
  EXPECT_EQ(remove.exitCode, 0);
  EXPECT_EQ(ReadFile(vale / "3RDPARTY.DAT"), "");
  EXPECT_FALSE(fs::exists(vale / "OV.cfg"));
  EXPECT_FALSE(fs::exists(ov / "OV.cfg"));
}

}  // namespace
