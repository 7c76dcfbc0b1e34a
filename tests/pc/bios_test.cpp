// The machine's answers to the environment queries for each PC_ setting,
// the video and equipment answers, interrupt dispatch and direct memory.
#include <gtest/gtest.h>

#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/runtime_machine.h"
#include "support/tmpdir.h"

namespace {

// Runs one interrupt with the four general registers given and the rest at their defaults. Intr
// writes its answers into the same structure, which is returned for the test to inspect.
pc::Registers Call(uint8_t intNo, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pc::Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  pc::Intr(intNo, r);
  return r;
}

// The machine clock started afresh (with the PC_ settings in force) on a
// host clock that stands still; back on the host's clock at the end.
class FrozenClock {
 public:
  FrozenClock() {
    // The host clock has to be replaced before ClockStartup, which takes its starting point from
    // it.
    pc::SetHostClock([] { return uint64_t(1); });
    pc::ClockStartup();
  }
  ~FrozenClock() {
    pc::SetHostClock(nullptr);
    pc::ClockStartup();
  }
};

class BiosTest : public ::testing::Test {
 protected:
  // The ScopedEnv objects of a test body are gone by now, but the machine still holds the settings
  // it read at its last BiosStartup. Starting it again with the four variables unset keeps one
  // test's answers out of the next.
  void TearDown() override {
    for (const char* v : {"PC_DOS_VERSION", "PC_TRUE_DOS_VERSION", "PC_DESQVIEW", "PC_WINDOWS"})
      unsetenv(v);
    pc::BiosStartup();
  }
};

TEST_F(BiosTest, DosVersions) {
  struct Case {
    const char* dos;        // PC_DOS_VERSION (nullptr: not set)
    const char* trueDos;    // PC_TRUE_DOS_VERSION
    uint16_t ax30;          // INT 21h AH=30h: AL major, AH minor
    bool has3306;
    uint16_t bx3306;        // BL major, BH minor
  };
  // The minor version is a decimal number of hundredths in the high byte: 6.22 is 0x16 over 0x06,
  // and 20.30 is 0x1E over 0x14. A single digit counts as tenths, so "5.5" gives 50 (0x32), the
  // same as "5.50". Unreadable text falls back to 6.22.
  const std::vector<Case> cases = {
      {nullptr, nullptr, 0x1606, true, 0x1606},   // plain DOS 6.22
      {"20.30", nullptr, 0x1E14, true, 0x1E14},   // OS/2 2.30 box
      {"5.00", "5.50", 0x0005, true, 0x3205},     // Windows NT
      {"5.0", "5.5", 0x0005, true, 0x3205},
      {"3.30", nullptr, 0x1E03, false, 0},
      {"7.10", "7.10", 0x0A07, true, 0x0A07},
      {"junk", nullptr, 0x1606, true, 0x1606},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos ? c.dos : "(unset)");
    ScopedEnv d("PC_DOS_VERSION", c.dos);
    ScopedEnv t("PC_TRUE_DOS_VERSION", c.trueDos);
    // The settings are read at start-up, so this must follow both ScopedEnv lines.
    pc::BiosStartup();
    EXPECT_EQ(Call(0x21, 0x3000).ax, c.ax30);
    pc::Registers r = Call(0x21, 0x3306);
    if (c.has3306) {
      EXPECT_EQ(r.bx, c.bx3306);
    } else {
      // AX=3306h came with DOS 5, so a machine set to 3.30 answers it as an unknown function, with
      // AL=FFh.
      EXPECT_EQ(r.al(), 0xFF);
    }
  }
}

TEST_F(BiosTest, DesqviewQuery) {
  for (const char* setting : {(const char*)nullptr, "0", "1"}) {
    SCOPED_TRACE(setting ? setting : "(unset)");
    ScopedEnv dv("PC_DESQVIEW", setting);
    pc::BiosStartup();
    // CX and DX spell "DESQ" in ASCII. As a set-date call this is an invalid date, which plain DOS
    // refuses with AL=FFh, so any other AL reveals DESQview.
    pc::Registers r = Call(0x21, 0x2B01, 0, 0x4445, 0x5351);
    bool present = setting && setting[0] == '1';
    EXPECT_EQ(r.al() != 0xFF, present);
    if (present) {
      EXPECT_NE(r.bx, 0);
    }
    // An ordinary set-date call never succeeds, DESQview or not.
    EXPECT_EQ(Call(0x21, 0x2B00, 0, 2026, 0x0C15).al(), 0xFF);
  }
}

TEST_F(BiosTest, WindowsQuery) {
  struct Case {
    const char* setting;
    uint8_t al;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"0", 0}, Case{"3", 3}, Case{"4.10", 4}}) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    ScopedEnv w("PC_WINDOWS", c.setting);
    pc::BiosStartup();
    // AL carries only the major version, so "4.10" answers 4; 0 means that Windows is not running.
    EXPECT_EQ(Call(0x2F, 0x1600).al(), c.al);
  }
}

TEST_F(BiosTest, IdleCallsReturn) {
  // AL=0 tells the caller that giving up the time slice is supported.
  EXPECT_EQ(Call(0x2F, 0x1680).al(), 0);
  pc::Registers before;
  before.ax = 0x1234;
  pc::Registers r = before;
  pc::Intr(0x28, r);
  EXPECT_EQ(r.ax, 0x1234);
  for (uint16_t ax : {0x101A, 0x1000, 0x1025}) EXPECT_EQ(Call(0x15, ax).flags & pc::kCarryFlag, 0);
}

TEST_F(BiosTest, SystemConfigurationIsNotSupported) {
  pc::Registers r = Call(0x15, 0xC000);
  EXPECT_TRUE(r.flags & pc::kCarryFlag);
  // Carry set with AH=86h is the BIOS answer for an unsupported function.
  EXPECT_EQ(r.ah(), 0x86);
}

TEST_F(BiosTest, VideoAndEquipment) {
  pc::Registers r = Call(0x10, 0x0F00);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
  r = Call(0x10, 0x1200, 0x0010);
  // A BIOS without this call leaves BL as it was, so a changed BL is the sign of an EGA or later.
  EXPECT_NE(r.bl(), 0x10);   // EGA or better
  EXPECT_EQ(r.bh(), 0x00);   // colour
  r = Call(0x10, 0x1130, 0x0000);
  EXPECT_EQ(r.cx, 16);
  // DL is the number of rows less one, so 24 means 25 rows.
  EXPECT_EQ(r.dl(), 24);
  Call(0x10, 0x0100, 0, 0x0E0F);
  EXPECT_EQ(pc::BiosCursorShape(), 0x0E0F);
  EXPECT_EQ((Call(0x11, 0).ax >> 4) & 3, 2);   // 80x25 colour
}

TEST_F(BiosTest, DateAndTimeFollowTheMachineClock) {
  ScopedEnv d("PC_DATE", "2026-12-21");
  ScopedEnv t("PC_TIME", "13:45:30");
  ScopedEnv rate("PC_CLOCK_RATE", nullptr);
  // Declared after the settings because its constructor starts the clock, which reads them. With
  // the host clock still, the seconds cannot move on before they are read.
  FrozenClock clock;
  pc::Registers r = Call(0x21, 0x2A00);
  EXPECT_EQ(r.cx, 2026);
  EXPECT_EQ(r.dh(), 12);
  EXPECT_EQ(r.dl(), 21);
  EXPECT_EQ(r.al(), 1);   // Monday
  r = Call(0x21, 0x2C00);
  EXPECT_EQ(r.ch(), 13);
  EXPECT_EQ(r.cl(), 45);
  EXPECT_EQ(r.dh(), 30);
}

TEST_F(BiosTest, UnknownFunctionsLeaveRegistersAlone) {
  for (uint8_t intNo : {0x10, 0x15, 0x21, 0x2F, 0x60}) {
    pc::Registers r = Call(intNo, 0x7777, 0x1111, 0x2222, 0x3333);
    EXPECT_EQ(r.ax, 0x7777) << int(intNo);
    EXPECT_EQ(r.bx, 0x1111) << int(intNo);
    EXPECT_EQ(r.cx, 0x2222) << int(intNo);
    EXPECT_EQ(r.dx, 0x3333) << int(intNo);
    // Carry stays clear too, so an unknown function here is not reported as an error, unlike INT
    // 15h AH=C0h above.
    EXPECT_EQ(r.flags, 0) << int(intNo);
  }
}

TEST(SoftInt, InstalledHandlerTakesPrecedenceUntilRemoved) {
  int calls = 0;
  pc::SetSoftIntHandler(0x21, [&](pc::Registers& r) {
    ++calls;
    r.ax = 0x0A14;
  });
  EXPECT_EQ(Call(0x21, 0x3000).ax, 0x0A14);
  EXPECT_EQ(calls, 1);
  // The handler holds a reference to the local calls, so it has to be removed before the test
  // returns.
  pc::SetSoftIntHandler(0x21, nullptr);
  pc::BiosStartup();
  EXPECT_EQ(Call(0x21, 0x3000).ax, 0x1606);
  EXPECT_EQ(calls, 1);

  pc::SetSoftIntHandler(0x14, [](pc::Registers& r) { r.ax = 0x1954; });
  EXPECT_EQ(Call(0x14, 0x0400).ax, 0x1954);
  pc::SetSoftIntHandler(0x14, nullptr);
}

TEST(SoftInt, BufferIsSharedWithTheFossilCode) {
  char buf[19];
  pc::SetIntrBuffer(buf, sizeof buf);
  EXPECT_EQ(pc::IntrBuffer(), buf);
  EXPECT_EQ(pc::IntrBufferSize(), sizeof buf);
  // The machine hands back the very pointer it was given, so it must be cleared before buf goes
  // out of scope.
  pc::SetIntrBuffer(nullptr, 0);
  EXPECT_EQ(pc::IntrBuffer(), nullptr);
}

TEST(Memory, FixedAddresses) {
  ScopedEnv t("PC_TIME", "06:00:00");
  // With a running clock the tick count could change between the two sides of a comparison.
  FrozenClock clock;
  EXPECT_EQ(pc::PeekL(0x0040, 0x006C), pc::BiosTicks());
  EXPECT_EQ(pc::PeekW(0x0040, 0x006C), pc::BiosTicks() & 0xFFFF);
  // The tick count is a 32-bit value at 0040:006C, low byte first, so offset 006E holds bits 16 to
  // 23.
  EXPECT_EQ(pc::PeekB(0x0040, 0x006E), (pc::BiosTicks() >> 16) & 0xFF);
  EXPECT_EQ(pc::PeekB(0x0000, 0x046C), pc::BiosTicks() & 0xFF);   // same linear address
  EXPECT_EQ(pc::PeekB(0xF000, 0xFFFE), 0xFC);
  EXPECT_EQ(pc::PeekB(0x1234, 0x0000), 0);
  pc::PokeB(0x1234, 0x0000, 9);
  // Nothing is kept at this address: the write is dropped and the read still gives 0.
  EXPECT_EQ(pc::PeekB(0x1234, 0x0000), 0);
}

TEST(Memory, TextBufferIsTheScreen) {
  uint16_t* cells = pc::ScreenCells();
  // Each cell takes two bytes, the character and then its attribute. Row 25, column 70 is cell 24
  // * 80 + 69 = 1989, at byte offset 3978; cells is indexed by the cell number, hence the halving
  // below.
  const uint16_t row25col70 = ((25 - 1) * 80 + (70 - 1)) * 2;
  uint16_t saved = cells[row25col70 / 2];
  pc::PokeB(0xB800, row25col70, 'T');
  pc::PokeB(0xB800, row25col70 + 1, 0x5E);
  EXPECT_EQ(cells[row25col70 / 2], 0x5E00 | 'T');
  EXPECT_EQ(pc::PeekW(0xB800, row25col70), 0x5E00 | 'T');
  pc::PokeW(0xB800, row25col70, 0x1741);
  EXPECT_EQ(pc::PeekB(0xB800, row25col70), 0x41);
  EXPECT_EQ(pc::PeekB(0xB800, row25col70 + 1), 0x17);
  // 0x0FA0 is 4000, which is 80 * 25 * 2, the first byte after the last cell.
  EXPECT_EQ(pc::PeekB(0xB800, 0x0FA0), 0);   // past the 80x25 cells
  // The cells belong to the machine's shared screen, so the one used here is put back.
  cells[row25col70 / 2] = saved;
}

}  // namespace
