// The multitasker the machine reports shows in the start-up box of a real
// run and in the sysop's second status view.
#include <gtest/gtest.h>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

struct EnvCase {
  const char* name;
  std::vector<std::string> env;
  const char* boxLine;     // nullptr: only the credit lines
  const char* statusMark;  // in the second view, nullptr: none
};

TEST(EnvironmentSession, TheBoxAndTheStatusLineNameTheEnvironment) {
  const char* const kLines[] = {"  Running in an OS/2 Dos Window  ",
                                "   Using Time Slicing Routines   ",
                                "      Running under Windows      "};
  const EnvCase cases[] = {
      {"plain DOS", {}, nullptr, nullptr},
      {"OS/2", {"PC_DOS_VERSION=20.00"}, kLines[0], "OS/2 "},
      {"DESQview", {"PC_DESQVIEW=1"}, kLines[1], "DV "},
      {"Windows", {"PC_WINDOWS=3"}, kLines[2], "WIN "},
      {"Windows NT", {"PC_DOS_VERSION=5.00", "PC_TRUE_DOS_VERSION=5.50"}, nullptr, nullptr},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.name);
    VaultHost host;
    host.SetPlayers({Player{300, 5}});
    Session s;
    s.env = c.env;
    // F1 once (a second one would switch back), then decline the fee and leave.
    s.keys = std::string("\0;", 2) + Typed("N ");
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0);
    for (const char* line : kLines) {
      bool shown = out.console.find(line) != std::string::npos;
      EXPECT_EQ(shown, c.boxLine == line) << line;
    }
    std::string row25 = StatusRow(host);
    EXPECT_NE(row25.find("F1 Help"), std::string::npos) << row25;
    for (const char* mark : {"OS/2 ", "DV ", "WIN "}) {
      bool shown = row25.find(mark) != std::string::npos;
      EXPECT_EQ(shown, c.statusMark != nullptr && std::string(c.statusMark) == mark)
          << mark << " in " << row25;
    }
  }
}

}  // namespace
}  // namespace e2e
