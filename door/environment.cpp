// The multitasking environment: what runs the program, how idle time is
// given back, and the start-up box that names it.
#include <string>
#include <utility>
#include "door/session.h"
#include "pc/console.h"
#include "pc/cpu.h"

// DetectEnvironment runs each test only if the earlier ones failed, so at most one of these is
// true afterwards.
bool InOs2 = false, InDesqview = false, InWindows = false, InWindowsNt = false;
uint8_t SliceMethod = 0;
// While this is false, slice method 1 gives nothing back.
bool DesqviewApi = false;

namespace {

constexpr char kV = static_cast<char>(0xB3);   // vertical line
constexpr char kH = static_cast<char>(0xC4);   // horizontal line
constexpr int kBoxColumn = 22;
// Every text inside the box is padded to exactly this width; a shorter or longer one would push
// the right border out of line.
constexpr size_t kBoxInner = 33;

const char* const kCredits[4] = {
    "      BRINEware IGM Driver       ",
    "          Version 3.08           ",
    "  Door session for Vale modules  ",
    "    Serial line: UART / FOSSIL   ",
};

// Asks DOS to set an impossible date. Plain DOS refuses with AL = FFh, while DESQview recognises
// the letters and answers otherwise.
bool DesqviewPresent() {
  pc::Registers r;
  r.ax = 0x2B01;
  r.cx = 0x4445;   // "DE"
  r.dx = 0x5351;   // "SQ"
  pc::Intr(0x21, r);
  return r.al() != 0xFF;
}

void CallInt(uint8_t n, uint16_t ax) {
  pc::Registers r;
  r.ax = ax;
  pc::Intr(n, r);
}

void BoxLine(char left, const std::string& inner, char right) {
  WriteLine(std::string(1, left) + inner + std::string(1, right));
}

}  // namespace

// Starts from the reported DOS version, where major 10 or 20 means OS/2, and goes on to DESQview,
// Windows and NT.
void DetectEnvironment() {
  InOs2 = InDesqview = InWindows = InWindowsNt = false;
  pc::Registers r;
  r.ax = 0x3000;
  pc::Intr(0x21, r);
  uint8_t major = r.al();
  InOs2 = major == 10 || major == 20;
  if (!InOs2) InDesqview = DesqviewPresent();
  if (!InOs2 && !InDesqview) {
    r = pc::Registers();
    r.ax = 0x1600;
    pc::Intr(0x2F, r);
    uint8_t al = r.al();
    // These four answers mean that no Windows in enhanced mode is running.
    InWindows = al != 0x00 && al != 0x01 && al != 0x80 && al != 0xFF;
  }
  uint8_t trueMajor = 0;
  // The true version is asked for only if DOS reports major 5 to 9; otherwise trueMajor stays 0.
  if (!InOs2 && !InDesqview && !InWindows && major >= 5 && major <= 9) {
    r = pc::Registers();
    r.ax = 0x3306;
    pc::Intr(0x21, r);
    InWindowsNt = r.bx == 0x3205;   // true version 5.50
    trueMajor = r.bl();
  }
  // NT must be tested before trueMajor, because its 5.50 would also pass that test. A true 6.22
  // gives method 5, DOS 3.30 gives 0.
  if (InDesqview) SliceMethod = 1;
  else if (InWindows) SliceMethod = 2;
  else if (InOs2) SliceMethod = 3;
  else if (InWindowsNt) SliceMethod = 4;
  else if (trueMajor >= 5) SliceMethod = 5;
  else SliceMethod = 0;
}

void CheckDesqviewApi() {
  if (DesqviewPresent()) DesqviewApi = true;
}

void GiveTimeSlice() {
  switch (SliceMethod) {
    case 0:
      CallInt(0x28, 0);
      break;
    case 1:
      if (DesqviewApi) {
        // The calls form a bracket: switch to the task's own stack, give up the slice, switch
        // back.
        CallInt(0x15, 0x101A);
        CallInt(0x15, 0x1000);
        CallInt(0x15, 0x1025);
      }
      break;
    case 3:
      CallInt(0x2F, 0x1680);
      CallInt(0x28, 0);
      break;
    default:   // 2, 4, 5
      CallInt(0x2F, 0x1680);
      break;
  }
}

// The cursor is placed before each row, so the bottom border lands on row 6, or on row 7 when an
// environment line is shown. NT adds no line.
void StartupBox() {
  ClearScreen();
  SetColors(0, 4);
  WriteLine("");
  int row = 1;
  MoveCursor(kBoxColumn, row);
  BoxLine(static_cast<char>(0xDA), std::string(kBoxInner, kH), static_cast<char>(0xBF));
  for (const char* credit : kCredits) {
    ++row;
    MoveCursor(kBoxColumn, row);
    BoxLine(kV, credit, kV);
  }
  ++row;
  MoveCursor(kBoxColumn, row);
  const std::pair<bool, const char*> lines[] = {
      {InOs2, "  Running in an OS/2 Dos Window  "},
      {InDesqview, "   Using Time Slicing Routines   "},
      {InWindows, "      Running under Windows      "},
  };
  for (const auto& [found, text] : lines) {
    if (!found) continue;
    BoxLine(kV, text, kV);
    ++row;
    MoveCursor(kBoxColumn, row);
  }
  SetColors(0, 4);
  BoxLine(static_cast<char>(0xC0), std::string(kBoxInner, kH), static_cast<char>(0xD9));
  WriteLine("");
  SetColors(15, 0);
  pc::Delay(500);
}
