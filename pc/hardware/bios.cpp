// The BIOS and DOS services the programs ask about their surroundings:
// versions, multitaskers, the video adapter, the equipment list, the date
// and time, and the idle calls. PC_DOS_VERSION, PC_TRUE_DOS_VERSION,
// PC_DESQVIEW and PC_WINDOWS let a run pretend to be elsewhere.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/settings.h"

namespace pc {

namespace {

struct Version {
  uint8_t major = 0, minor = 0;
};

struct BiosSettings {
  Version dos{6, 22};
  Version trueDos{6, 22};
  bool trueDosGiven = false;
  bool desqview = false;
  Version windows{0, 0};
};

BiosSettings settings;
bool started = false;
uint16_t cursorShape = 0x0607;   // start line 6, end line 7

// "M", "M.m" or "M.mm": "5.5" is 5.50, as a DOS version reads.
bool ParseVersion(const char* s, Version& v) {
  if (!s || !*s) return false;
  unsigned major = 0, minor = 0;
  int used = 0;
  if (std::sscanf(s, "%u%n", &major, &used) != 1 || major > 255) return false;
  const char* rest = s + used;
  if (*rest == '.') {
    ++rest;
    size_t digits = std::strspn(rest, "0123456789");
    if (digits == 0 || digits > 2 || rest[digits] != '\0') return false;
    minor = unsigned(std::atoi(rest)) * (digits == 1 ? 10 : 1);
  } else if (*rest != '\0') {
    return false;
  }
  v.major = uint8_t(major);
  v.minor = uint8_t(minor);
  return true;
}

void EnsureStarted() {
  if (!started) BiosStartup();
}

void Dos(Registers& r) {
  switch (r.ah()) {
    case 0x2A: {   // get date
      uint16_t y, m, d, dow;
      GetDate(y, m, d, dow);
      r.cx = y;
      r.set_dh(uint8_t(m));
      r.set_dl(uint8_t(d));
      r.set_al(uint8_t(dow));
      break;
    }
    case 0x2B:     // set date; with CX:DX = 'DESQ' the DESQview query
      if (r.al() == 0x01 && r.cx == 0x4445 && r.dx == 0x5351 && settings.desqview) {
        r.set_al(0x00);
        r.bx = 0x021A;   // version 2.26
      } else {
        r.set_al(0xFF);  // the machine's date is not set from here
      }
      break;
    case 0x2C: {   // get time
      uint16_t h, m, s, hs;
      GetTime(h, m, s, hs);
      r.set_ch(uint8_t(h));
      r.set_cl(uint8_t(m));
      r.set_dh(uint8_t(s));
      r.set_dl(uint8_t(hs));
      break;
    }
    case 0x30:     // DOS version
      r.set_al(settings.dos.major);
      r.set_ah(settings.dos.minor);
      r.bx = 0;
      r.cx = 0;
      break;
    case 0x33:
      if (r.al() == 0x06) {   // true version; DOS before 5 does not know it
        if (settings.dos.major < 5 && !settings.trueDosGiven) {
          r.set_al(0xFF);
        } else {
          r.set_bl(settings.trueDos.major);
          r.set_bh(settings.trueDos.minor);
          r.dx = 0;
        }
      }
      break;
    default:
      break;
  }
}

void Video(Registers& r) {
  switch (r.ah()) {
    case 0x01:     // set cursor shape
      cursorShape = r.cx;
      break;
    case 0x0F:     // current mode: 3, 80 columns, page 0
      r.set_al(3);
      r.set_ah(kScreenCols);
      r.set_bh(0);
      break;
    case 0x12:     // EGA information: present, colour, 64K
      if (r.bl() == 0x10) {
        r.set_bh(0x00);
        r.set_bl(0x00);
      }
      break;
    case 0x11:     // font information: 16-line characters, 25 rows
      if (r.al() == 0x30) {
        r.cx = 16;
        r.set_dl(kScreenRows - 1);
      }
      break;
    default:
      break;
  }
}

void SystemServices(Registers& r) {
  if (r.ah() == 0xC0) {   // system configuration: not supported, as on an AT
    r.set_ah(0x86);
    r.flags |= kCarryFlag;
  } else if (r.ax == 0x1000) {   // DESQview pause
    IdleWait();
  }
  // 101Ah and 1025h switch to and from DESQview's stack: nothing to do.
}

void Multiplex(Registers& r) {
  if (r.ax == 0x1600) {   // Windows enhanced mode: AL major, AH minor
    if (settings.windows.major != 0) {
      r.set_al(settings.windows.major);
      r.set_ah(settings.windows.minor);
    }
  } else if (r.ax == 0x1680) {   // release time slice
    IdleWait();
    r.set_al(0x00);
  }
}

}  // namespace

void BiosStartup() {
  started = true;
  settings = BiosSettings{};
  ParseVersion(SettingValue(Setting::kDosVersion), settings.dos);
  settings.trueDos = settings.dos;
  settings.trueDosGiven = ParseVersion(SettingValue(Setting::kTrueDosVersion), settings.trueDos);
  const char* dv = SettingValue(Setting::kDesqview);
  settings.desqview = dv && std::strcmp(dv, "1") == 0;
  ParseVersion(SettingValue(Setting::kWindows), settings.windows);
  cursorShape = 0x0607;
}

uint16_t BiosCursorShape() { return cursorShape; }

void BiosInt(uint8_t intNo, Registers& r) {
  EnsureStarted();
  switch (intNo) {
    case 0x10: Video(r); break;
    case 0x11: r.ax = 0x0020; break;   // equipment: 80x25 colour video
    case 0x15: SystemServices(r); break;
    case 0x21: Dos(r); break;
    case 0x28: IdleWait(); break;
    case 0x2F: Multiplex(r); break;
    default: break;
  }
}

}  // namespace pc
