// Environment detection from the DOS, DESQview and Windows answers, the
// idle calls each environment gets, and the start-up box.
#include <gtest/gtest.h>

#include "door/session.h"
#include "fake_port.h"
#include "harness.h"
#include "pc/cpu.h"

namespace {

// Script's handlers answer from one of these. The case table fills it by position, so a new field
// or another order changes the meaning of each row.
struct Answers {
  uint8_t dosMajor;
  bool desqview;
  uint8_t windowsAl;
  uint16_t trueVersion;   // BX of INT 21h AX=3306h
};

std::vector<std::string> calls;

void Script(const Answers& a) {
  // The handlers capture nothing and go on answering after this call returns, so the answers are
  // kept in static storage; a reference to the parameter would dangle.
  static Answers answers;
  answers = a;
  pc::SetSoftIntHandler(0x21, [](pc::Registers& r) {
    if (r.ah() == 0x30) {
      r.ax = answers.dosMajor | (0 << 8);
    } else if (r.ax == 0x2B01) {
      calls.push_back("dv?");
      // DOS itself answers AL=FFh to this set-date call when the date is invalid, so FFh stands
      // for DESQview being absent.
      r.set_al(answers.desqview ? 0x02 : 0xFF);
    } else if (r.ax == 0x3306) {
      r.bx = answers.trueVersion;
    }
  });
  pc::SetSoftIntHandler(0x2F, [](pc::Registers& r) {
    if (r.ax == 0x1600) {
      r.set_al(answers.windowsAl);
    } else {
      // Other multiplex calls are recorded with AX in decimal, so 1680h appears as "2F:5760".
      calls.push_back("2F:" + std::to_string(r.ax));
    }
  });
  pc::SetSoftIntHandler(0x28, [](pc::Registers&) { calls.push_back("28"); });
  pc::SetSoftIntHandler(0x15, [](pc::Registers& r) { calls.push_back("15:" + std::to_string(r.ax)); });
}

void Unscript() {
  for (uint8_t n : {0x21, 0x2F, 0x28, 0x15}) pc::SetSoftIntHandler(n, nullptr);
}

const std::string kRelease = "2F:" + std::to_string(0x1680);

// DetectEnvironment chooses the slice method, but under DESQview GiveTimeSlice makes its calls
// only once CheckDesqviewApi has set DesqviewApi. The idle list is therefore compared after that
// check.
TEST(Environment, EachEnvironmentChoosesItsSliceAndBoxLine) {
  struct Case {
    const char* what;
    Answers answers;
    bool os2, dv, win, nt;
    int slice;
    std::vector<std::string> idle;   // after the second DESQview check
    const char* line;                // the environment's line in the box, or ""
  };
  // Several answers are given at once to show which one wins: version 20 stays OS/2 although
  // DESQview and Windows answer too, and DESQview wins over Windows. For NT, 3205h is BL=5 and
  // BH=32h, version 5.50.
  const Case cases[] = {
      {"OS/2 by version 20", {20, true, 3, 0}, true, false, false, false, 3,
       {kRelease, "28"}, "  Running in an OS/2 Dos Window  "},
      {"OS/2 by version 10", {10, false, 0, 0}, true, false, false, false, 3,
       {kRelease, "28"}, "  Running in an OS/2 Dos Window  "},
      {"DESQview", {6, true, 3, 0x0006}, false, true, false, false, 1,
       {"15:" + std::to_string(0x101A), "15:" + std::to_string(0x1000), "15:" + std::to_string(0x1025)},
       "   Using Time Slicing Routines   "},
      {"Windows", {6, false, 3, 0}, false, false, true, false, 2, {kRelease},
       "      Running under Windows      "},
      {"Windows answers 80h: none", {3, false, 0x80, 0}, false, false, false, false, 0, {"28"}, ""},
      {"Windows NT", {5, false, 0, 0x3205}, false, false, false, true, 4, {kRelease}, ""},
      {"plain DOS 6", {6, false, 0, 0x0006}, false, false, false, false, 5, {kRelease}, ""},
      {"DOS 3.3", {3, false, 0, 0}, false, false, false, false, 0, {"28"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::ResetSession(true);
    // Each case starts with this false, whatever the case before left in it; the DESQview case
    // needs that for its first, empty idle call.
    DesqviewApi = false;
    Script(c.answers);
    DetectEnvironment();
    EXPECT_EQ(InOs2, c.os2);
    EXPECT_EQ(InDesqview, c.dv);
    EXPECT_EQ(InWindows, c.win);
    EXPECT_EQ(InWindowsNt, c.nt);
    EXPECT_EQ(SliceMethod, c.slice);

    // Before the second check the DESQview pause is not used.
    calls.clear();
    GiveTimeSlice();
    if (c.dv) { EXPECT_TRUE(calls.empty()); }
    CheckDesqviewApi();
    EXPECT_EQ(DesqviewApi, c.answers.desqview);
    // Drops the "dv?" that the check itself may have recorded, so that calls holds only what
    // GiveTimeSlice does.
    calls.clear();
    GiveTimeSlice();
    EXPECT_EQ(calls, c.idle);

    fake::TakeSent();
    StartupBox();
    std::string sent = fake::TakeSent();
    for (const char* l : {"  Running in an OS/2 Dos Window  ", "   Using Time Slicing Routines   ",
                          "      Running under Windows      "}) {
      bool shown = sent.find(std::string("\xB3") + l + "\xB3\r\n") != std::string::npos;
      // All three lines are looked for in each case, so a wrong line shown fails as well as a
      // missing one. An empty c.line matches none of them.
      EXPECT_EQ(shown, std::string(l) == c.line) << l;
    }
    Unscript();
  }
}

TEST(Environment, StartupBoxIsFramedAt22) {
  harness::ResetSession(true);
  InOs2 = InDesqview = InWindows = false;
  StartupBox();
  std::string sent = fake::TakeSent();
  // Corners and rule in code page 437. With 33 characters between the corners the frame is 35 wide
  // and runs from column 22 to column 56.
  const std::string top = "\xDA" + std::string(33, '\xC4') + "\xBF\r\n";
  const std::string bottom = "\xC0" + std::string(33, '\xC4') + "\xD9\r\n";
  EXPECT_EQ(sent.substr(0, 1), "\x0c");
  EXPECT_NE(sent.find("\x1b[0;30;41m\r\n\x1b[1;22f" + top + "\x1b[2;22f\xB3"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[6;22f\x1b[0;30;41m" + bottom + "\r\n\x1b[1;37;40m"), std::string::npos)
      << sent;
  // Four credit lines, each 33 characters inside the frame.
  for (int row = 2; row <= 5; ++row) {
    std::string at = "\x1b[" + std::to_string(row) + ";22f\xB3";
    size_t p = sent.find(at);
    ASSERT_NE(p, std::string::npos);
    // For row 2 the move and the left bar take 8 characters, so the right bar must stand 41
    // characters after the start of the move.
    EXPECT_EQ(sent.substr(p + at.size() + 33, 3), "\xB3\r\n");
  }
}

}  // namespace
