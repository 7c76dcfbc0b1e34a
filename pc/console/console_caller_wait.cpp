// The console's screen while a line waits for its caller: where to
// connect, and that it waits. The screen as it was comes back after.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>

#include "pc/caller_wait.h"
#include "pc/console.h"
#include "pc/console_front.h"

namespace pc {
namespace {

constexpr int kCells = kScreenCols * kScreenRows;
uint16_t saved[kCells];
bool showing = false;

void Put(int row, const std::string& text) {
  uint16_t* at = ScreenCells() + (row - 1) * kScreenCols + 2;
  for (size_t i = 0; i < text.size() && i + 2 < size_t(kScreenCols); ++i)
    at[i] = uint16_t(0x0700 | uint8_t(text[i]));
}

void Show() {
  ScreenChanged();
  if (con::TerminalActive()) con::TerminalDraw(true);
}

}  // namespace

void CallerWaitBegin(const std::string& address) {
  if (!(con::TerminalActive() && isatty(STDERR_FILENO)))
    std::fprintf(stderr, "Waiting for the caller: %s\n", address.c_str());
  uint16_t* cells = ScreenCells();
  std::copy(cells, cells + kCells, saved);
  std::fill(cells, cells + kCells, uint16_t(0x0700 | ' '));
  Put(2, "Waiting for the caller. Connect with:");
  Put(4, "  " + address);
  showing = true;
  Show();
}

void CallerWaitPass() { con::Housekeeping(); }

void CallerWaitEnd() {
  if (!showing) return;
  showing = false;
  std::copy(saved, saved + kCells, ScreenCells());
  Show();
}

}  // namespace pc
