// Real terminals for end-to-end runs: a private tmux server (its socket
// and configuration in the test's own directory, killed at the end) with
// one pane, what the pane shows cell by cell with its colours, and the
// local screen dump of the program to compare it with.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// One cell as a terminal shows it. Colours are PC colour numbers: the
// terminal's default foreground counts as 7 and its default background
// as 0, and a dark foreground drawn bold counts as its bright colour.
struct Cell {
  std::string glyph;   // UTF-8
  int fg = 7, bg = 0;   // -1: not known
};
using Cells = std::vector<std::vector<Cell>>;   // rows of cells

// Parses the output of capture-pane -e -p -N; positions after a line's
// last character have glyph " " and colours -1.
Cells ParseCapture(const std::string& capture, int cols);

// A screen dump (PC_SCREEN) as cells: 25 rows of 80.
Cells ParseDump(const std::string& dump);

// Where two screens differ in rows first..last (1-based), as text for a
// failure message; empty when they agree in text, in the backgrounds and,
// on cells that are not blank, the foregrounds.
std::string CompareRows(const Cells& shown, const Cells& dump, int first, int last);

// The text of a row of cells.
std::string RowText(const Cells& cells, int row);

class Tmux {
 public:
  // False when tmux is not installed (make installs it as root).
  static bool Installed();
  // dir: the test's temporary directory (socket and configuration go there).
  explicit Tmux(const std::string& dir);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts the pane: a window of cols x rows running command (given to
  // sh); the pane stays after the command ends, so its end can be seen.
  bool Start(int cols, int rows, const std::string& command);
  int PanePid();
  std::string Capture(bool colours);
  Cells Screen(int cols = 80);
  // What the pane shows as text, rows ended by "\n", the line-drawing
  // set's characters as their glyphs.
  std::string Text();
  // send-keys: key names (Enter, BSpace, F10) or, with literal, text.
  void Keys(const std::vector<std::string>& keys, bool literal = false);
  void Resize(int cols, int rows);
  // Waits (up to a generous time) for what the pane shows to satisfy test.
  bool WaitFor(const std::function<bool(const std::string&)>& test, int seconds = 30);
  bool WaitForText(const std::string& text, int seconds = 30);
  // Waits for the pane's command to end; its exit status, -1 when it
  // did not end in time.
  int WaitForEnd(int seconds = 60);

 private:
  std::string Run(std::vector<std::string> args);
  std::string socket_, config_;
  bool started_ = false;
};

// Asks the program (pid) for its screen dump with SIGUSR1 and waits for
// the PC_SCREEN file at path.
std::string TakeDump(const std::string& path, int pid);

// The pane compared with the program's screen dump for rows first..last,
// the dump taken between two captures of the pane that agree (a time
// display may tick meanwhile); empty when they agree (see CompareRows).
std::string CompareWithDump(Tmux& tmux, const std::string& dumpPath, int pid, int first, int last);

// A shell word holding s exactly.
std::string ShellQuote(const std::string& s);

}  // namespace e2e
