/*
 * Drives a terminal by running tmux commands as short-lived child processes against a private
 * socket, and turns what they print into cells that can be compared. Start opens the pane, and the
 * waiting calls then poll tmux until a condition or a deadline is met. A capture goes through
 * ParseCapture, which tracks colours in a Pen, while the program's own dump goes through
 * ParseDump; both give the same cell form, so CompareRows can match them. CompareWithDump joins
 * the two paths and retries while they disagree. The destructor stops the server.
 */
#include "e2e/tmux_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

// ANSI colour number to PC colour number.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The line-drawing set's characters as tmux shows them between SO and SI.
const char* AcsGlyph(char c) {
  static const struct { char c; const char* glyph; } kAcs[] = {
      {'q', "─"}, {'x', "│"}, {'l', "┌"}, {'k', "┐"}, {'m', "└"}, {'j', "┘"}, {'t', "├"},
      {'u', "┤"}, {'w', "┬"}, {'v', "┴"}, {'n', "┼"}, {'a', "▒"}, {'0', "█"}, {'`', "◆"},
      {'f', "°"}, {'g', "±"}, {'~', "·"}, {'y', "≤"}, {'z', "≥"}, {'{', "π"}, {'}', "£"},
      {',', "←"}, {'+', "→"}, {'-', "↑"}, {'.', "↓"}, {'h', "░"}};
  for (const auto& a : kAcs)
    if (a.c == c) return a.glyph;
  return nullptr;
}

// The colours and boldness in force at one point of a capture. Apply changes them from an escape
// sequence, and Paint stamps them on a character.
struct Pen {
  int fg = -1, bg = -1;   // ANSI numbers, -1 the default
  bool bold = false;
  void Apply(const std::vector<int>& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      int v = p[i];
      if (v == 0) *this = Pen{};
      else if (v == 1) bold = true;
      else if (v == 22) bold = false;
      else if (v >= 30 && v <= 37) fg = v - 30;
      else if (v == 39) fg = -1;
      else if (v >= 40 && v <= 47) bg = v - 40;
      else if (v == 49) bg = -1;
      else if (v >= 90 && v <= 97) fg = v - 90 + 8;
      else if (v >= 100 && v <= 107) bg = v - 100 + 8;
      else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        (v == 38 ? fg : bg) = p[i + 2];
        // Steps over the 5 and the colour number, which would otherwise be read as attributes
        // themselves: in 38;5;1 the last 1 would switch bold on.
        i += 2;
      }
    }
  }
  Cell Paint(const std::string& glyph) const {
    Cell c;
    c.glyph = glyph;
    // The default foreground becomes 7, 0 to 7 go through the table, 8 to 15 through the table
    // plus 8, and higher numbers are unknown (-1). Bold ANSI 1 gives 4 here and 4 + 8 = 12 on the
    // next line.
    int f = fg < 0 ? 7 : fg < 8 ? kPcColour[fg] : fg < 16 ? kPcColour[fg - 8] + 8 : -1;
    if (bold && f >= 0 && f < 8) f += 8;
    c.fg = f;
    c.bg = bg < 0 ? 0 : bg < 8 ? kPcColour[bg] : bg < 16 ? kPcColour[bg - 8] + 8 : -1;
    return c;
  }
};

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The UTF-8 characters of a text.
std::vector<std::string> Glyphs(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    // A character is its first byte plus the bytes of the form 10xxxxxx that follow: E2 94 80
    // stays one glyph.
    size_t n = 1;
    while (i + n < s.size() && (uint8_t(s[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

Cells ParseCapture(const std::string& capture, int cols) {
  Cells rows;
  // The attributes carry over from one line to the next.
  Pen pen;
  bool shifted = false;
  for (const std::string& line : SplitLines(capture)) {
    std::vector<Cell> row;
    for (size_t i = 0; i < line.size();) {
      char c = line[i];
      if (c == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
        // The sequence ends at its final letter. Those ending in m change the pen and the others
        // are skipped; one without a final letter drops the rest of the line.
        size_t end = line.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') {
          std::vector<int> params;
          std::istringstream ps(line.substr(i + 2, end - i - 2));
          for (std::string p; std::getline(ps, p, ';');) params.push_back(p.empty() ? 0 : std::stoi(p));
          // ESC[m has no parameters and means a reset, the same as ESC[0m.
          if (params.empty()) params.push_back(0);
          pen.Apply(params);
        }
        i = end + 1;
      } else if (c == '\016' || c == '\017') {
        shifted = c == '\016';
        ++i;
      } else {
        size_t n = 1;
        while (i + n < line.size() && (uint8_t(line[i + n]) & 0xC0) == 0x80) ++n;
        std::string glyph = line.substr(i, n);
        if (shifted && n == 1 && AcsGlyph(c)) glyph = AcsGlyph(c);
        row.push_back(pen.Paint(glyph));
        i += n;
      }
    }
    // Positions after the line's last character are left out of the
    // capture, cleared ones included: their colours are not known.
    row.resize(size_t(cols), Cell{" ", -1, -1});
    rows.push_back(row);
  }
  return rows;
}

// The first 25 lines hold text, the next is passed over, and the 25 after it hold two hex digits
// per cell, so row r pairs lines r and 26 + r, counted from 0.
Cells ParseDump(const std::string& dump) {
  std::vector<std::string> lines = SplitLines(dump);
  Cells rows;
  for (int r = 0; r < 25 && r < int(lines.size()); ++r) {
    std::vector<std::string> glyphs = Glyphs(lines[r]);
    std::vector<Cell> row;
    const std::string hex = 26 + r < int(lines.size()) ? lines[26 + r] : "";
    for (size_t c = 0; c < glyphs.size(); ++c) {
      // A cell without its two digits counts as 7. Of the byte, the low four bits are the
      // foreground and the next three the background; the top bit is dropped. 1F gives 15 on 1.
      int attr = c * 2 + 2 <= hex.size() ? std::stoi(hex.substr(c * 2, 2), nullptr, 16) : 7;
      row.push_back(Cell{glyphs[c], attr & 15, (attr >> 4) & 7});
    }
    rows.push_back(row);
  }
  return rows;
}

std::string RowText(const Cells& cells, int row) {
  std::string s;
  if (row >= 1 && row <= int(cells.size()))
    for (const Cell& c : cells[size_t(row - 1)]) s += c.glyph;
  return s;
}

std::string CompareRows(const Cells& shown, const Cells& dump, int first, int last) {
  std::ostringstream out;
  int differences = 0;
  for (int r = first; r <= last; ++r) {
    if (r > int(shown.size()) || r > int(dump.size())) {
      out << "row " << r << " missing\n";
      continue;
    }
    const auto& s = shown[size_t(r - 1)];
    const auto& d = dump[size_t(r - 1)];
    for (size_t c = 0; c < d.size() && c < s.size(); ++c) {
      // A no-break space in the dump matches a plain space in the pane, and a blank's foreground
      // is not compared, as it cannot be seen.
      bool blank = d[c].glyph == " " || d[c].glyph == "\u00A0";
      // Where the background is -1, as in ParseCapture's padding, just the glyphs are compared.
      bool known = s[c].bg >= 0;
      bool same = (s[c].glyph == d[c].glyph || (blank && s[c].glyph == " ")) &&
                  (!known || (s[c].bg == d[c].bg && (blank || s[c].fg == d[c].fg)));
      if (!same && ++differences <= 10)
        out << "row " << r << " col " << c + 1 << ": shown '" << s[c].glyph << "' " << s[c].fg << " on "
            << s[c].bg << ", screen '" << d[c].glyph << "' " << d[c].fg << " on " << d[c].bg << "\n";
    }
    if (differences > 0 && r == last) out << "shown row " << r << ": " << RowText(shown, r) << "\n";
  }
  return out.str();
}

std::string TakeDump(const std::string& path, int pid) {
  // The old dump must go before the signal: the loop takes the file's existence as the answer.
  std::remove(path.c_str());
  kill(pid, SIGUSR1);
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
    if (std::chrono::steady_clock::now() > giveUp) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string CompareWithDump(Tmux& tmux, const std::string& dumpPath, int pid, int first, int last) {
  std::string differences;
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string before = tmux.Capture(true);
    std::string dump = TakeDump(dumpPath, pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the redraw after a change
    std::string after = tmux.Capture(true);
    // A pane that changed around the dump proves nothing, so the attempt is repeated.
    if (before != after) continue;
    differences = CompareRows(ParseCapture(after, 80), ParseDump(dump), first, last);
    if (differences.empty()) return "";
  }
  // Empty here means that no attempt got as far as a comparison, since one that agreed has
  // returned already.
  return differences.empty() ? "the screen never held still" : differences;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped one and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool Tmux::Installed() { return access("/usr/bin/tmux", X_OK) == 0; }

Tmux::Tmux(const std::string& dir) : socket_(dir + "/tmux.sock"), config_(dir + "/tmux.conf") {
  // remain-on-exit lets WaitForEnd read the status of a finished command, and with the status line
  // off the pane gets the window's full height.
  std::ofstream(config_) << "set -g remain-on-exit on\nset -g status off\nset -g history-limit 0\n";
}

Tmux::~Tmux() {
  if (started_) Run({"kill-server"});
  std::remove(socket_.c_str());
  std::remove(config_.c_str());
}

std::string Tmux::Run(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/tmux", "-S", socket_, "-f", config_});
  std::string out;
  RunProgram(args, "/", {"PATH=/usr/bin:/bin", "TERM=xterm", "HOME=/"}, out);
  return out;
}

namespace {

// A test that is killed (a time-out) runs no destructor: a watcher of its
// own ends the tmux server once the test's process is gone, and itself
// once the socket is.
void WatchServer(const std::string& socket) {
  // getpid runs before the fork and so names the test. The loop checks once a second that this
  // process and the socket still exist; the server is stopped if the socket outlived the test.
  std::string script = "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null && [ -S " +
                       ShellQuote(socket) + " ]; do sleep 1; done; [ -S " + ShellQuote(socket) +
                       " ] && exec /usr/bin/tmux -S " + ShellQuote(socket) + " kill-server";
  pid_t pid = fork();
  if (pid == 0) {
    // The middle child exits at once, so the waitpid below returns quickly and the watcher, in a
    // session of its own, is not left as a child of the test.
    setsid();
    if (fork() == 0) {
      for (int fd = 0; fd < 3; ++fd) close(fd);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    }
    _exit(0);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

}  // namespace

bool Tmux::Start(int cols, int rows, const std::string& command) {
  // Set before the command runs, so the destructor stops a server even after a failed start.
  started_ = true;
  Run({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), command});
  WatchServer(socket_);
  return PanePid() > 0;
}

int Tmux::PanePid() {
  std::string out = Run({"display-message", "-p", "#{pane_pid}"});
  return out.empty() ? -1 : std::atoi(out.c_str());
}

std::string Tmux::Capture(bool colours) {
  if (colours) return Run({"capture-pane", "-p", "-e", "-N"});
  return Run({"capture-pane", "-p", "-N"});
}

Cells Tmux::Screen(int cols) { return ParseCapture(Capture(true), cols); }

void Tmux::Keys(const std::vector<std::string>& keys, bool literal) {
  std::vector<std::string> args = {"send-keys"};
  if (literal) args.push_back("-l");
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

void Tmux::Resize(int cols, int rows) {
  Run({"resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::string Tmux::Text() {
  Cells cells = Screen();
  std::string text;
  for (int r = 1; r <= int(cells.size()); ++r) text += RowText(cells, r) + "\n";
  return text;
}

bool Tmux::WaitFor(const std::function<bool(const std::string&)>& test, int seconds) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (test(Text())) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Tmux::WaitForText(const std::string& text, int seconds) {
  return WaitFor([&](const std::string& shown) { return shown.find(text) != std::string::npos; },
                 seconds);
}

int Tmux::WaitForEnd(int seconds) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::string out = Run({"display-message", "-p", "#{pane_dead} #{pane_dead_status}"});
    // A finished pane prints 1 and its status: "1 3" gives 3. A live one does not start with 1.
    if (out.rfind("1 ", 0) == 0) return std::atoi(out.c_str() + 2);
    if (std::chrono::steady_clock::now() > giveUp) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace e2e
