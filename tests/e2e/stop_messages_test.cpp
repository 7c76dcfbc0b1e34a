// Messages that end the program reach whoever started it: each is one line
// on standard error besides the local screen, with the console headless or
// drawn on the sysop's terminal, and the exit codes stay as they were.
#include <gtest/gtest.h>

#include "e2e/tmux_fixture.h"
#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

// Lines of a text, without their ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

struct Ending {
  const char* what;
  std::function<void(const VaultHost&)> prepare;
  std::string args;      // after the program; "-" for node 1 and the directory
  std::string said;      // the one line on standard error ("" for none)
  std::string printed;   // found on standard output
  int code;
  bool keys = true;      // PC_KEYBOARD given
};

TEST(StopMessages, EachEndingSaysWhyOnStandardError) {
  auto text = [](std::string name, std::string content) {
    return [=](const VaultHost& host) { host.Write(name, content); };
  };
  Session remote;
  remote.remote = true;
  const Ending cases[] = {
      {"no parameters", nullptr, "",
       "OakVault: One or more of the required param strings are missing: usage OakVault NODE VALEDIR",
       "", 0},
      {"help asked for", nullptr, "--help", "", "usage: OakVault NODE VALEDIR", 0},
      {"no OV.cfg", [](const VaultHost& host) { host.Remove("OV.cfg"); }, "-",
       "OakVault: Sysop must configure this program before use (no OV.cfg here)",
       "", 0},
      {"no Int.dat", [](const VaultHost& host) { host.Remove("Int.dat"); }, "-",
       "OakVault: Sysop Must Set Up Interest Before Playing: no ", "", 0},
      {"no drop file", [](const VaultHost& host) { host.Remove("INFO.1"); }, "-",
       "OakVault: The INFO.* file was ** NOT ** found!!!", "", 0},
      {"a remote drop file with no line", text("INFO.1", DropFileText(remote)), "-",
       "OakVault: Async Structure was NOT initialized properly!: COM1 could not be opened "
       "(is PC_COM1 set?)",
       "", 0},
      {"a bad node", nullptr, "x -", "OakVault: the node \"x\" is not a number from 0 to 255", "", 0},
      {"a rate that is a word", text("Int.dat", "five\r\n"), "-", "Runtime error 106", "", 106},
      {"a local session without keys", nullptr, "-",
       "OakVault: No keyboard for a local session!: run it on a terminal, or give its keys in "
       "PC_KEYBOARD",
       "", 0, false},
  };
  for (const Ending& c : cases) {
    SCOPED_TRACE(c.what);
    VaultHost host;
    host.SetPlayers({Player{500, 5, 0, 0, 0}});
    host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
    host.Write("INFO.1", DropFileText(Session{}));
    if (c.prepare) c.prepare(host);
    std::string args = c.args == "-" ? "1 " + host.Dir() + "/"
                       : c.args == "x -" ? "x " + host.Dir() + "/"
                                         : c.args;
    std::string output;
    host.Write("keys", Typed("  "));   // for a refusal's key pause
    std::string command = std::string(c.keys ? "PC_KEYBOARD=keys " : "") +
                          "PC_CONSOLE=none PC_DATE=2024-01-01 timeout 60 " +
                          std::string(OAKVAULT_BIN) + " " + args + " 2>" + host.Path("stderr.txt");
    int code = RunProgram({"/bin/sh", "-c", command}, host.Dir(), {"PATH=/usr/bin:/bin"}, output);
    EXPECT_EQ(code, c.code) << output;
    std::vector<std::string> said = Lines(host.Read("stderr.txt"));
    if (c.said.empty()) {
      EXPECT_TRUE(said.empty()) << host.Read("stderr.txt");
    } else {
      ASSERT_EQ(said.size(), 1u) << host.Read("stderr.txt");
      EXPECT_EQ(said[0].rfind(c.said, 0), 0u) << said[0];
    }
    EXPECT_NE(output.find(c.printed), std::string::npos) << output;
  }
}

// On the sysop's terminal the console gives the screen back at the end;
// the message stays there after it.
TEST(StopMessages, StayOnTheSysopsTerminal) {
  if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed (make installs it as root)";
  VaultHost host;
  host.Remove("OV.cfg");
  host.SetPlayers({Player{500, 5, 0, 0, 0}});
  host.Write("INFO.1", DropFileText(Session{}));
  Tmux tmux(host.Dir());
  ASSERT_TRUE(tmux.Start(80, 25, "cd " + ShellQuote(host.Dir()) +
                                     " && env -i PATH=/usr/bin:/bin TERM=xterm LANG=C.UTF-8 " +
                                     ShellQuote(OAKVAULT_BIN) + " 1 " + ShellQuote(host.Dir() + "/") +
                                     "; echo ended $?; sleep 60"));
  // (The shell stays a while: tmux may drop what a pane wrote just before it died.)
  ASSERT_TRUE(tmux.WaitForText("ended 0")) << tmux.Text();
  EXPECT_NE(tmux.Text().find("OakVault: Sysop must configure this program before use"), std::string::npos)
      << tmux.Text();
}

}  // namespace
}  // namespace e2e
