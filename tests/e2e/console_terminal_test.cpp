// The sysop's console on real terminals (tmux panes of the common terminal
// types): the local screen in its colours, cell by cell as the screen
// dump has it, the status line included (on the last row of an 80x24
// window); code page 437 glyphs without UTF-8; a notice in a window too
// small for the screen, and the redraw when the window grows; a notice on
// a terminal that cannot be drawn on.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "e2e/tmux_fixture.h"
#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

// The command that runs a local session of the program in the pane.
std::string LocalCommand(const VaultHost& host, const std::string& term, const std::string& lang,
                         const std::string& settings = "") {
  return "cd " + ShellQuote(host.Dir()) + " && exec env -i PATH=/usr/bin:/bin TERM=" + term +
         " LANG=" + lang + " " + settings + " PC_DATE=2024-01-01 PC_TIME=12:00:00 PC_SCREEN=" +
         ShellQuote(host.Path("screen.txt")) + " " + ShellQuote(OAKVAULT_BIN) + " 1 " +
         ShellQuote(host.Dir() + "/");
}

void SetUpLocal(const VaultHost& host) {
  host.SetPlayers({Player{500, 5, 0, 0, 0}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
  Session s;
  host.Write("INFO.1", DropFileText(s));
}

class ConsoleTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleTerminal, ShowsTheScreenAndStatusLineInTheirColours) {
  if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed (make installs it as root)";
  VaultHost host;
  SetUpLocal(host);
  Tmux tmux(host.Dir());
  ASSERT_TRUE(tmux.Start(80, 25, LocalCommand(host, GetParam(), "C.UTF-8")));
  ASSERT_TRUE(tmux.WaitForText("Press any key")) << tmux.Text();
  int pid = tmux.PanePid();
  EXPECT_EQ(CompareWithDump(tmux, host.Path("screen.txt"), pid, 1, 25), "");
  // The status line's own colours, whatever the terminal's count of colours.
  Cells shown = tmux.Screen();
  ASSERT_EQ(shown.size(), 25u);
  size_t at = RowText(shown, 25).find("Vale");
  ASSERT_NE(at, std::string::npos) << RowText(shown, 25);
  EXPECT_EQ(shown[24][12].fg, 11);
  EXPECT_EQ(shown[24][12].bg, 5);
  tmux.Keys({"F10"});
  EXPECT_EQ(tmux.WaitForEnd(), 0);
}

std::string TermName(const ::testing::TestParamInfo<const char*>& term) {
  std::string n = term.param;
  for (char& c : n)
    if (c == '-') c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Terminals, ConsoleTerminal,
                         ::testing::Values("xterm", "screen", "linux", "ansi", "xterm-256color"), TermName);

TEST(ConsoleWindow, KeepsTheStatusLineOnTheLastRowOf80x24) {
  if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed (make installs it as root)";
  VaultHost host;
  SetUpLocal(host);
  Tmux tmux(host.Dir());
  ASSERT_TRUE(tmux.Start(80, 24, LocalCommand(host, "xterm-256color", "C.UTF-8")));
  ASSERT_TRUE(tmux.WaitForText("Press any key")) << tmux.Text();
  // The caller's screen as it is, the status line (screen row 25) on the
  // window's last row in its colours, the time left at its right end.
  int pid = tmux.PanePid();
  EXPECT_EQ(CompareWithDump(tmux, host.Path("screen.txt"), pid, 1, 23), "");
  Cells shown = tmux.Screen();
  ASSERT_EQ(shown.size(), 24u);
  std::string status = RowText(shown, 24);
  EXPECT_EQ(status.find("Window 80x"), std::string::npos) << status;
  size_t at = status.find("Vale's Oak Vault 1.5");
  ASSERT_NE(at, std::string::npos) << status;
  EXPECT_EQ(shown[23][at].fg, 11);
  EXPECT_EQ(shown[23][at].bg, 5);
  EXPECT_NE(status.find(':', 69), std::string::npos) << status;
  // The sysop's view (F1) shows there too.
  tmux.Keys({"F1"});
  EXPECT_TRUE(tmux.WaitFor([](const std::string& s) {
    size_t last = s.rfind("F10 Kick Off");
    return last != std::string::npos && s.find('\n', last) == s.size() - 1;
  })) << tmux.Text();
  tmux.Keys({"F10"});
  EXPECT_EQ(tmux.WaitForEnd(), 0);
}

TEST(ConsoleWindow, SaysSoWhenTooSmallAndRedrawsWhenResized) {
  if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed (make installs it as root)";
  VaultHost host;
  SetUpLocal(host);
  Tmux tmux(host.Dir());
  ASSERT_TRUE(tmux.Start(80, 20, LocalCommand(host, "xterm-256color", "C.UTF-8")));
  ASSERT_TRUE(tmux.WaitForText("Press any key")) << tmux.Text();
  Cells shown = tmux.Screen();
  ASSERT_EQ(shown.size(), 20u);
  EXPECT_EQ(RowText(shown, 20).rfind("Window 80x20: the console needs 80x24", 0), 0u)
      << RowText(shown, 20);
  int pid = tmux.PanePid();
  EXPECT_EQ(CompareWithDump(tmux, host.Path("screen.txt"), pid, 1, 19), "");

  tmux.Resize(80, 25);
  EXPECT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("Window 80x") == std::string::npos && s.find("Vale's Oak Vault") != std::string::npos;
  })) << tmux.Text();
  EXPECT_EQ(CompareWithDump(tmux, host.Path("screen.txt"), pid, 1, 25), "");
  tmux.Keys({"F10"});
  EXPECT_EQ(tmux.WaitForEnd(), 0);
}

// A terminal the console cannot draw on: a line that says what is wrong
// and what to do, and the session does not hang on a blank screen.
TEST(ConsoleWindow, ExplainsATerminalItCannotDrawOn) {
  if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed (make installs it as root)";
  const struct {
    const char* term;
    const char* says;
  } kCases[] = {
      {"dumb", "Console not drawn: TERM=dumb cannot move the cursor."},
      {"no-such-terminal", "Console not drawn: TERM=no-such-terminal is not a known terminal type."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.term);
    VaultHost host;
    SetUpLocal(host);
    Tmux tmux(host.Dir());
    // The program starts once the pane is there (a key), so that none of
    // its first lines is lost while tmux sets the pane up.
    ASSERT_TRUE(tmux.Start(80, 25, "read -r go && " + LocalCommand(host, c.term, "C.UTF-8")));
    tmux.Keys({"Enter"});
    EXPECT_NE(tmux.WaitForEnd(), -1);
    std::string text = tmux.Text();
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("Run it in a terminal such as TERM=xterm, or with PC_CONSOLE=none."), std::string::npos) << text;
    // Without a console nobody can type: the local session says so and ends.
    EXPECT_NE(text.find("No keyboard for a local session!"), std::string::npos) << text;
  }
}

TEST(ConsoleWindow, DrawsGlyphsFromTheLineDrawingSetWithoutUtf8) {
  if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed (make installs it as root)";
  VaultHost host;
  SetUpLocal(host);
  Tmux tmux(host.Dir());
  // A slow clock keeps the start-up box on the screen for seconds.
  ASSERT_TRUE(tmux.Start(80, 25, LocalCommand(host, "xterm", "C", "PC_CLOCK_RATE=0.1")));
  EXPECT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("┌─────") != std::string::npos && s.find("│") != std::string::npos &&
           s.find("└─────") != std::string::npos;
  })) << tmux.Text();
  ASSERT_TRUE(tmux.WaitForText("Press any key", 60)) << tmux.Text();
  // xterm's set has no arrows: the status line's separators (10h) are ASCII.
  std::string status = RowText(tmux.Screen(), 25);
  EXPECT_NE(status.find(" >Vale's Oak Vault 1.5 >Node 1"), std::string::npos) << status;
  tmux.Keys({"F10"});
  EXPECT_EQ(tmux.WaitForEnd(), 0);
}

}  // namespace
}  // namespace e2e
