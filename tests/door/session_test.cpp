// Whole runs of the driver in a child process: start-up, the host files,
// shutdown and every way a session ends.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <set>

#include <gtest/gtest.h>

#include "comm/timers.h"
#include "door/session.h"
#include "fake_port.h"
#include "harness.h"
#include "pc/console.h"
#include "pc/runtime.h"

using harness::DropFile;
using harness::Host;
using harness::ReadFile;
using harness::RunScenario;
using harness::StandardDropLines;
using harness::WriteFile;

namespace {

// ---- Scenarios (run inside the child) -------------------------------------

void StartStop() {
  DriverStart();
  DriverShutdown();
}
// The string is the name under which the parent asks for this body: Run and RunScenario take it as
// their first argument, so both spellings must stay the same.
harness::Scenario s1("start_stop", StartStop);

// Reads the record and writes it back unchanged, so PLAYER.DAT must keep its bytes. It also serves
// tests where start-up ends the session: if the run went on past DriverStart, the record calls
// would follow.
void RecordRoundTrip() {
  DriverStart();
  ReadPlayerRecord();
  WritePlayerRecord();
  DriverShutdown();
}
harness::Scenario s2("record_round_trip", RecordRoundTrip);

// The module's OV.cfg names another directory for Vale after start-up.
void HostDirChanged() {
  DriverStart();
  // Changed between start-up and shutdown on purpose: a shutdown that built the drop file's path
  // from HostDir again would miss the file it read.
  HostDir = "C:\\ELSEWHERE\\";
  DriverShutdown();
}
harness::Scenario s2b("host_dir_changed", HostDirChanged);

// Whether the process holds PLAYER.DAT open at this moment.
bool PlayerFileOpen() {
  bool open = false;
  // Each entry here is a link to what an open descriptor refers to, so a file left open shows up
  // by its path. If the directory cannot be opened the answer is false.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[4096];
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      // readlink adds no terminating zero, so the text is built from the length n. Entries that
      // are no links, such as "." and "..", give -1 and are skipped.
      if (n > 0 && std::string(target, size_t(n)).find("PLAYER.DAT") != std::string::npos) {
        open = true;
      }
    }
    closedir(d);
  }
  return open;
}

// A hook chained in front of the driver's, as the module chains its own.
pc::ExitHook savedHook = nullptr;
// Puts the saved hook back in pc::ExitProc first, so that the driver's own hook still gets its
// turn after this one. It leaves two traces: the console line gives its place relative to the
// shutdown message, the report shows whether PLAYER.DAT was still open.
void ModuleLikeHook() {
  pc::ExitProc = savedHook;
  pc::ConWriteLine("module hook");
  harness::Report(std::string("module hook") + (PlayerFileOpen() ? " with PLAYER.DAT open" : ""));
}
// Call it after DriverStart: the hook it saves must already be the driver's, or the shutdown would
// drop out of the chain.
void ChainModuleLikeHook() {
  savedHook = pc::ExitProc;
  pc::ExitProc = ModuleLikeHook;
}

void ReadRecordOnly() {
  DriverStart();
  ChainModuleLikeHook();
  ReadPlayerRecord();
  // Reached only if the read succeeds. A record error stops the program inside ReadPlayerRecord,
  // and the report then holds the hook's line alone.
  harness::Report("record read");
}
harness::Scenario s3("read_record", ReadRecordOnly);

void WriteHello() {
  DriverStart();
  WriteLine("hello");
  WriteLine("hello again");
  // Must not appear when the drop file gives no minutes: the session has to end before this point.
  harness::Report("still running");
}
harness::Scenario s4("write_hello", WriteHello);

void ReportState() {
  DriverStart();
  harness::Report("node " + std::to_string(NodeNumber));
  harness::Report("driver " + PortDriverName);
  harness::Report(std::string("local ") + (LocalMode ? "yes" : "no"));
  // The seconds run down while the child works, so a test can only compare them with a range.
  harness::Report("secs " + std::to_string(TimerSecsLeft(TimeLimit)));
  harness::Report("dirs " + ModuleDir + " " + HostDir);
  harness::Report(std::string("colours ") + (ColorsOn ? "on" : "off"));
  DriverShutdown();
}
harness::Scenario s5("report_state", ReportState);

// A remote session on the stand-in port after a local start-up.
void GoRemote() {
  DriverStart();
  fake::InstallRemote();
}

void CarrierLost() {
  GoRemote();
  fake::State.carrier = false;
  WriteText("x");
  harness::Report("still running");
}
harness::Scenario s6("carrier_lost", CarrierLost);

void KeyboardTimesOut() {
  GoRemote();
  // This scenario ends with the record already read, while carrier_lost and write_hello end
  // without having read it. One test expects the same PLAYER.DAT from the three.
  ReadPlayerRecord();
  // A limit of -1 seconds has already run out, so GetKey ends the session at its check instead of
  // waiting for a key.
  StartTimerSecs(KeyboardTimeout, -1);
  GetKey();
  harness::Report("still running");
}
harness::Scenario s7("keyboard_timeout", KeyboardTimesOut);

void PutCharFails() {
  GoRemote();
  fake::State.putStatus = ecBufferOverflow;
  WriteText("x");
  harness::Report("still running");
}
harness::Scenario s8("putchar_fails", PutCharFails);

// Keys come from the keyboard file; the key read is reported. A hook is
// chained in front of the driver's, as the module chains its own.
void KeyThenEnd() {
  DriverStart();
  ChainModuleLikeHook();
  ReadPlayerRecord();
  // GetKey deals with the sysop's function keys itself and comes back only with a key for the
  // prompt. If one of them ends the session, the report below is not reached.
  char ch = GetKey();
  harness::Report(std::string("key ") + ch);
  // Calling the shutdown directly is the normal end, at which the chained hook stays silent.
  DriverShutdown();
}
harness::Scenario s9("key_then_end", KeyThenEnd);

// Several limits run out at once; DOOR_EXPIRED names them, DOOR_VIA says
// whether the driver then writes a character or polls the caller's port.
void LimitsTogether() {
  GoRemote();
  // The test must set both variables, since a std::string cannot be made from the null that getenv
  // gives for a missing one. The limits are found by substring, so "keyboard time" sets two; none
  // of the three words contains another.
  std::string expired = std::getenv("DOOR_EXPIRED");
  if (expired.find("carrier") != std::string::npos) fake::State.carrier = false;
  if (expired.find("time") != std::string::npos) StartTimerSecs(TimeLimit, -1);
  if (expired.find("keyboard") != std::string::npos) StartTimerSecs(KeyboardTimeout, -1);
  if (std::string(std::getenv("DOOR_VIA")) == "write") {
    WriteText("x");
  } else {
    char ch = 0;
    ReadCallerChar(ch);
  }
  harness::Report("still running");
}
harness::Scenario s12("limits_together", LimitsTogether);

// Start-up on a clock that does not move.
void FrozenClockStart() {
  // Set before DriverStart, so that the time limit is started and checked on the same tick. A
  // limit of no minutes must then count as run out without any tick going by.
  TimerTickSource = [] { return uint32_t(5000); };
  DriverStart();
  harness::Report("started");
  DriverShutdown();
}
harness::Scenario s13("frozen_clock_start", FrozenClockStart);

void HundredSecondsThenKey() {
  DriverStart();
  // Replaces the limit taken from the drop file, leaving less than the two minutes that the F8
  // test needs to fall short of.
  StartTimerSecs(TimeLimit, 100);
  GetKey();
  harness::Report("still running");
}
harness::Scenario s10("hundred_seconds", HundredSecondsThenKey);

// ---- Helpers for the parent ----------------------------------------------

std::vector<std::string> LinesOf(const std::string& file) {
  // Splits at CR LF and drops whatever follows the last one, so a final line without its line end
  // is not counted. A size of 14 therefore also says that the fourteenth line was ended properly.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = file.find("\r\n", start)) != std::string::npos; start = p + 2) {
    lines.push_back(file.substr(start, p - start));
  }
  return lines;
}

// Counts lines from 1, whereas the vectors from LinesOf count from 0: WithLine(lines, 5, "0") sets
// the minutes that a test later reads as [4]. The number must lie within the list, as it is not
// checked. The list is taken by value, so the caller's own stays as it was.
std::vector<std::string> WithLine(std::vector<std::string> lines, int number,
                                  const std::string& value) {
  lines[number - 1] = value;
  return lines;
}

const std::string kF2 = harness::FunctionKey(2);
const std::string kF7 = harness::FunctionKey(7);
const std::string kF8 = harness::FunctionKey(8);
const std::string kF10 = harness::FunctionKey(10);

// ---- Start-up -------------------------------------------------------------

TEST(DriverStartTest, TooFewParametersShowUsageAndTouchNothing) {
  Host h;
  h.Drop("1", StandardDropLines());
  h.Players(3);
  std::string before = h.Info("1") + h.PlayerDat();
  // Only the node is passed, without the host directory, so the parameter count is one short.
  auto r = RunScenario("start_stop", h.dir, {"1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.console.find("**** One or more of the required param strings are missing!!!! ****"),
            std::string::npos);
  EXPECT_NE(r.console.find("Vale's Oak Vault * C:\\VALEs\\Directory"), std::string::npos);
  // The shutdown message must be missing too: this end comes without the driver's shutdown, unlike
  // that for a missing drop file.
  EXPECT_EQ(r.console.find("De-initializing"), std::string::npos);
  EXPECT_EQ(h.Info("1") + h.PlayerDat(), before);
  EXPECT_EQ(h.ValeFiles(), (std::set<std::string>{"INFO.1", "PLAYER.DAT"}));
}

TEST(DriverStartTest, DirectoriesComeFromTheProgramPathAndTheSecondParameter) {
  // ModuleDir: the directory of the running program, in DOS form.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string moduleDir(self, size_t(n));
  moduleDir = moduleDir.substr(0, moduleDir.rfind('/') + 1);
  for (char& ch : moduleDir) ch = ch == '/' ? '\\' : ch;
  // With or without the closing backslash the directory must come out with exactly one, because
  // file names are appended to it directly.
  for (const char* vale : {"C:\\VALE", "C:\\VALE\\"}) {
    SCOPED_TRACE(vale);
    Host h;
    h.Drop("1", StandardDropLines());
    auto r = RunScenario("report_state", h.dir, {"1", vale});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(h.Result().find("dirs " + moduleDir + " C:\\VALE\\\n"), std::string::npos)
        << h.Result();
  }
}

TEST(DriverStartTest, GraphicsLineOneTurnsColoursOff) {
  // A local session writes mode 3 back whatever it read; only "1" turns
  // the colours off.
  struct Case { const char* line; const char* colours; };
  for (Case c : {Case{"1", "off"}, Case{"3 ", "on"}, Case{"2", "on"}, Case{"", "on"}}) {
    SCOPED_TRACE(c.line);
    Host h;
    h.Drop("1", WithLine(StandardDropLines(), 2, c.line));
    auto r = h.Run("report_state");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(h.Result().find(std::string("colours ") + c.colours + "\n"), std::string::npos);
    EXPECT_EQ(LinesOf(h.Info("1"))[1], "3");
  }
}

TEST(DriverStartTest, BadNodeTextEndsSilently) {
  // The values fail in different ways: a letter, one above the largest byte, a sign, nothing at
  // all, a trailing blank. A drop file is laid down under each name, so a missing file cannot be
  // what ends the run.
  for (const char* node : {"x1", "256", "-1", "", "1 "}) {
    SCOPED_TRACE(node);
    Host h;
    h.Drop(node, StandardDropLines());
    std::string before = h.Info(node);
    auto r = h.Run("start_stop", node);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.console.find("De-initializing"), std::string::npos);
    EXPECT_EQ(h.Info(node), before);
  }
}

TEST(DriverStartTest, NodeTextNamesTheDropFileAsTyped) {
  // Both texts give node number 1, but the drop file keeps the text as typed: INFO.0 and INFO.01,
  // not INFO.1. The file set at the end shows that no second file appears under the number.
  for (const char* node : {"0", "01"}) {
    SCOPED_TRACE(node);
    Host h;
    h.Drop(node, StandardDropLines());
    auto r = h.Run("report_state", node);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(h.Result().substr(0, 7), "node 1\n");
    EXPECT_NE(r.screen.find("Vale's Oak Vault 1.5 "), std::string::npos);
    EXPECT_NE(r.screen.find("Node 1 Local"), std::string::npos);
    EXPECT_EQ(LinesOf(h.Info(node))[4], "29");
    EXPECT_EQ(h.ValeFiles(), (std::set<std::string>{"INFO." + std::string(node)}));
  }
}

TEST(DriverStartTest, MissingDropFileEndsWithoutWritingAnything) {
  Host h;
  h.Players(2);
  std::string players = h.PlayerDat();
  // The round trip is used here because it would read and write PLAYER.DAT if start-up did not end
  // the session.
  auto r = h.Run("record_round_trip");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.console.find("The INFO.* file was ** NOT ** found!!!"), std::string::npos);
  EXPECT_NE(r.console.find("De-initializing Async Handler!"), std::string::npos);
  EXPECT_EQ(h.PlayerDat(), players);
  EXPECT_EQ(h.ValeFiles(), (std::set<std::string>{"PLAYER.DAT"}));
}

TEST(DriverStartTest, CommPortOutOfRangeEndsAndWritesTheDropFileBack) {
  Host h;
  h.Drop("1", WithLine(StandardDropLines(), 9, "9"));
  h.Players(2);
  std::string players = h.PlayerDat();
  auto r = h.Run("record_round_trip");
  EXPECT_EQ(r.exitCode, 0);
  // No complaint about the async structure: the run ends on the port number itself, before an
  // attempt to open a port.
  EXPECT_EQ(r.console.find("Async Structure"), std::string::npos);
  EXPECT_EQ(LinesOf(h.Info("1"))[8], "9");
  EXPECT_EQ(h.PlayerDat(), players);
}

TEST(DriverStartTest, PortThatWillNotOpenEndsTheSession) {
  Host h;   // COM2 is wired to nothing: there is no UART to open
  h.Drop("1", WithLine(StandardDropLines(), 9, "2"));
  auto r = h.Run("start_stop");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.console.find("Async Structure was NOT initialized properly!"), std::string::npos);
  // The drop file is still written back whole, though the port did not open.
  EXPECT_EQ(LinesOf(h.Info("1")).size(), 14u);
}

TEST(DriverStartTest, SessionMinutesAreCutToADay) {
  // Far above a day the seconds would not fit the timer; the cut keeps them.
  struct Case { const char* minutes; int lowest, highest; const char* back; };
  // A day is 1440 minutes or 86400 seconds, the upper bound; the lower one leaves 400 seconds for
  // a slow run. 40000000 minutes would be 2400000000 seconds, more than a signed 32-bit number
  // holds. Minutes go back rounded down, so with a moment already used 1440 becomes 1439 and 1
  // becomes 0.
  for (Case c : {Case{"2000", 86000, 86400, "1439"}, Case{"40000000", 86000, 86400, "1439"},
                 Case{"1", 55, 60, "0"}}) {
    SCOPED_TRACE(c.minutes);
    Host h;
    h.Drop("1", WithLine(StandardDropLines(), 5, c.minutes));
    auto r = h.Run("report_state");
    EXPECT_EQ(r.exitCode, 0);
    std::string res = h.Result();
    ASSERT_NE(res.find("secs "), std::string::npos);
    int secs = std::stoi(res.substr(res.find("secs ") + 5));
    EXPECT_GE(secs, c.lowest);
    EXPECT_LE(secs, c.highest);
    EXPECT_EQ(LinesOf(h.Info("1"))[4], c.back);
  }
}

TEST(DriverStartTest, NoMinutesLeftEndsTheSessionAtTheFirstCheck) {
  // Even within the same clock tick: the start-up box does not get drawn.
  for (const char* minutes : {"0", "-5"}) {
    SCOPED_TRACE(minutes);
    Host h;
    h.Drop("1", WithLine(StandardDropLines(), 5, minutes));
    h.Players(3);
    auto r = h.Run("frozen_clock_start");
    EXPECT_EQ(r.exitCode, 0);
    // Not even "started" is reported, so the end came inside DriverStart.
    EXPECT_EQ(h.Result(), "");
    EXPECT_NE(r.console.find("(*** Time limit exceeded ***)"), std::string::npos);
    EXPECT_EQ(r.console.find("\xE2\x94\x80"), std::string::npos);   // no frame of the box (U+2500)
    // Negative minutes go back as 0 as well, not as -5.
    EXPECT_EQ(LinesOf(h.Info("1"))[4], "0");
  }
}

TEST(DriverStartTest, FossilLineInALocalSessionStillNamesTheBackEnd) {
  Host h;
  h.Drop("1", WithLine(StandardDropLines(), 12, "FOSSIL"));
  auto r = h.Run("report_state");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(h.Result().find("driver Fossil\nlocal yes\n"), std::string::npos);
  EXPECT_EQ(LinesOf(h.Info("1"))[11], "FOSSIL");
}

// ---- The host files -------------------------------------------------------

TEST(HostFilesTest, DropFileComesBackInItsOwnFormat) {
  const std::string name300(300, 'n');
  const std::string last255(255, 'l');
  // Blanks at both ends, a tab, bytes above 127 and a colour code: the line must come back without
  // trimming or conversion.
  const std::string edition = "\t Vale \xB0\xB1 v2 `3 ";
  Host h;
  h.Drop("7", {"70000", "3 ", "RIP YES", "fairy yes", "30", name300, "  two  blanks ", last255,
               "256", "$3840", "12abc", "Fossil", edition, "CLEAN MODE ON"});
  auto r = h.Run("start_stop", "7");
  EXPECT_EQ(r.exitCode, 0);
  // Numbers wrap to their field's width: 70000 - 65536 is 4464, and 256 in a byte is 0. "$3840" is
  // read as hexadecimal, 14400, and "12abc" is no number, so 0. Text is cut at 255 characters,
  // which leaves the line of exactly 255 whole. Words must match in capitals: "fairy yes" reads as
  // no, and "Fossil" falls back to INTERNAL.
  std::vector<std::string> expected = {"4464", "3", "RIP YES", "FAIRY NO", "29",
                                       name300.substr(0, 255), "  two  blanks ", last255,
                                       "0", "14400", "0", "INTERNAL", edition, "CLEAN MODE ON"};
  EXPECT_EQ(h.Info("7"), DropFile(expected));
  EXPECT_EQ(h.ValeFiles(), (std::set<std::string>{"INFO.7"}));
}

TEST(HostFilesTest, ShortDropFileReadsMissingLinesAsEmpty) {
  Host h;
  // Five lines, the last without a line end, which must still be read: its 10 minutes go back as
  // 9. The nine missing lines come back as empty texts, zeros, INTERNAL and CLEAN MODE OFF.
  WriteFile(h.vale + "/INFO.1", "0\r\n1\r\nRIP NO\r\nFAIRY YES\r\n10");
  auto r = h.Run("start_stop");
  EXPECT_EQ(r.exitCode, 0);
  // A local session always writes graphics mode 3.
  EXPECT_EQ(h.Info("1"), DropFile({"0", "3", "RIP NO", "FAIRY YES", "9", "", "", "", "0", "0", "0",
                                   "INTERNAL", "", "CLEAN MODE OFF"}));
}

TEST(HostFilesTest, DropFileThatCannotBeWrittenKeepsTheOldOneWhole) {
  Host h;
  h.Drop("1", StandardDropLines());
  std::string before = h.Info("1");
  mkdir((h.vale + "/INFOTMP.1").c_str(), 0755);   // the new file cannot be created
  auto r = h.Run("start_stop");
  EXPECT_EQ(r.exitCode, 5) << "a save that fails is a failure";
  EXPECT_NE(r.console.find("Runtime error 5"), std::string::npos);
  EXPECT_NE(r.console.find("The INFO.* file was ** NOT ** found!!!"), std::string::npos);
  EXPECT_EQ(h.Info("1"), before);
}

TEST(HostFilesTest, DropFileGoesBackWhereItWasReadAfterHostDirChanged) {
  Host h;
  h.Drop("1", StandardDropLines());
  auto r = h.Run("host_dir_changed");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console.find("The INFO.* file was ** NOT ** found!!!"), std::string::npos);
  EXPECT_EQ(LinesOf(h.Info("1"))[4], "29");
  EXPECT_EQ(h.ValeFiles(), (std::set<std::string>{"INFO.1"}));
}

TEST(HostFilesTest, UnchangedRecordLeavesPlayerFileByteForByte) {
  // The first and the last of three records, so an offset wrong at either end of the file would
  // show.
  for (const char* index : {"0", "2"}) {
    SCOPED_TRACE(index);
    Host h;
    h.Drop("1", WithLine(StandardDropLines(), 1, index));
    h.Players(3);
    std::string before = h.PlayerDat();
    auto r = h.Run("record_round_trip");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(h.PlayerDat(), before);
  }
}

TEST(HostFilesTest, RecordErrorsStopWithTheirNumberAfterTheExitChain) {
  struct Case { const char* what; int records; int exitCode; };
  // Records count from 0, so a file of one record has nothing at index 1 and the read fails with
  // 100, the disk read error. With no file at all the open fails with 2, file not found.
  for (Case c : {Case{"index past the end", 1, 100}, Case{"no PLAYER.DAT", 0, 2}}) {
    SCOPED_TRACE(c.what);
    Host h;
    h.Drop("1", StandardDropLines());
    if (c.records > 0) h.Players(c.records);
    auto r = h.Run("read_record");
    EXPECT_EQ(r.exitCode, c.exitCode);
    // The hooks run with the failed file closed again.
    EXPECT_EQ(h.Result(), "module hook\n");
    EXPECT_NE(r.console.find("De-initializing Async Handler!"), std::string::npos);
    EXPECT_EQ(LinesOf(h.Info("1"))[4], "29");   // the shutdown wrote it back
    if (c.records > 0) {
      EXPECT_EQ(h.PlayerDat(), harness::PlayerFile(c.records));
    }
  }
}

// ---- Ends of a session ----------------------------------------------------

// The record goes back with both flag bytes 0 and nothing else changed.
void ExpectFlagsCleared(Host& h, int records) {
  // Records are 236 bytes long, so both offsets fall in record 1, the second in the file: bytes
  // 391 and 406. The file needs at least two records. Comparing the whole file also catches a
  // write to a neighbouring record.
  std::string expected = harness::PlayerFile(records);
  expected[236 + 155] = 0;
  expected[236 + 170] = 0;
  EXPECT_EQ(h.PlayerDat(), expected);
}

TEST(ForcedExitTest, EachExitWritesTheRecordWithFlagsClearedAndTheDropFile) {
  struct Case { const char* scenario; const char* minutes; const char* message; };
  // Only the first case needs a drop file without minutes. The other two get 30, so that the time
  // limit cannot run out first and hide the message expected.
  for (Case c : {Case{"write_hello", "0", "(*** Time limit exceeded ***)"},
                 Case{"carrier_lost", "30", "Carrier Dropped, returning TO BBS."},
                 Case{"keyboard_timeout", "30", "Keyboard Timeout!"}}) {
    SCOPED_TRACE(c.scenario);
    Host h;
    h.Drop("1", WithLine(StandardDropLines(), 5, c.minutes));
    h.Players(3);
    auto r = h.Run(c.scenario);
    EXPECT_EQ(r.exitCode, 0);
    // An empty report shows that the call which noticed the end did not return to the scenario.
    EXPECT_EQ(h.Result(), "");
    EXPECT_NE(r.console.find(std::string("\r\n") + c.message + "\r\n"), std::string::npos);
    ExpectFlagsCleared(h, 3);
    auto lines = LinesOf(h.Info("1"));
    ASSERT_EQ(lines.size(), 14u);
    if (std::string(c.minutes) == "0") {
      EXPECT_EQ(lines[4], "0");
    }
  }
}

TEST(ForcedExitTest, WritingChecksTheKeyboardFirstAndPollingChecksItLast) {
  // With two limits run out at once, the message tells which check came first. The write cases fix
  // the order keyboard, time, carrier. The read cases show time and carrier each ahead of the
  // keyboard.
  struct Case { const char* via; const char* expired; const char* message; };
  for (Case c : {Case{"write", "keyboard time", "Keyboard Timeout!"},
                 Case{"write", "carrier time", "(*** Time limit exceeded ***)"},
                 Case{"write", "keyboard carrier", "Keyboard Timeout!"},
                 Case{"read", "keyboard time", "(*** Time limit exceeded ***)"},
                 Case{"read", "keyboard carrier", "Carrier Dropped, returning TO BBS."}}) {
    SCOPED_TRACE(std::string(c.via) + " " + c.expired);
    Host h;
    h.Drop("1", StandardDropLines());
    h.Players(3);
    auto r = h.Run("limits_together", "1", "", {{"DOOR_VIA", c.via}, {"DOOR_EXPIRED", c.expired}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(h.Result(), "");
    EXPECT_NE(r.console.find(std::string("\r\n") + c.message + "\r\n"), std::string::npos)
        << r.console;
  }
}

TEST(ForcedExitTest, FailedPutCharEndsTheSessionWithoutTouchingTheRecord) {
  Host h;
  h.Drop("1", StandardDropLines());
  h.Players(3);
  auto r = h.Run("putchar_fails");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.console.find("Failed TO PutChar!"), std::string::npos);
  // The flag bytes stay as they were, in contrast to the ends by time, carrier and keyboard, which
  // clear them.
  EXPECT_EQ(h.PlayerDat(), harness::PlayerFile(3));
  EXPECT_EQ(LinesOf(h.Info("1")).size(), 14u);
}

TEST(SysopKeysTest, F10KicksTheCallerOffAndSavesThroughTheShutdown) {
  Host h;
  h.Drop("1", StandardDropLines());
  h.Players(3);
  auto r = h.Run("key_then_end", "1", kF10);
  EXPECT_EQ(r.exitCode, 0);
  // No "key" line, as GetKey does not return after F10; the hook's line shows that the exit chain
  // ran.
  EXPECT_EQ(h.Result(), "module hook\n");
  EXPECT_NE(r.console.find("Returning TO BBS, please stAND-by...."), std::string::npos);
  // The record was read before the key and is saved unchanged: F10 does not clear the flag bytes.
  EXPECT_EQ(h.PlayerDat(), harness::PlayerFile(3));
  EXPECT_EQ(LinesOf(h.Info("1"))[4], "29");
}

// The module's hook runs before the shutdown on every other end, never at
// the normal end, and the shutdown runs once either way.
TEST(SysopKeysTest, ExitChainRunsTheModulesHookOnlyWhenTheSessionIsCutShort) {
  struct Case { const char* what; std::string keys; std::string result; };
  const Case cases[] = {
      {"normal end", "k", "key k\n"},
      {"F10", kF10, "module hook\n"},
      {"F10 during a chat", kF2 + "hi" + kF10, "module hook\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    h.Drop("1", StandardDropLines());
    h.Players(3);
    auto r = h.Run("key_then_end", "1", c.keys);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(h.Result(), c.result);
    const std::string shutdown = "De-initializing Async Handler!";
    size_t first = r.console.find(shutdown);
    ASSERT_NE(first, std::string::npos);
    // Searching again from just past the first match proves that the shutdown did not run twice.
    EXPECT_EQ(r.console.find(shutdown, first + 1), std::string::npos);
    size_t hook = r.console.find("module hook");
    if (c.result == "module hook\n") {
      // If the hook's line were missing, hook would be npos, the largest value, and this check
      // would fail as well.
      EXPECT_LT(hook, first);
      EXPECT_NE(r.console.find("Returning TO BBS, please stAND-by...."), std::string::npos);
    } else {
      EXPECT_EQ(hook, std::string::npos);
    }
    EXPECT_EQ(LinesOf(h.Info("1")).size(), 14u);
  }
}

TEST(SysopKeysTest, F7AddsTimeButNotToTheMinutesWrittenBack) {
  Host h;
  h.Drop("1", StandardDropLines());
  h.Players(3);
  // F7 is pressed twice before the ordinary key lets GetKey return. The extra time must not reach
  // the drop file, which still gets 29.
  auto r = h.Run("key_then_end", "1", kF7 + kF7 + "k", {{"PC_CLOCK_RATE", "1"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(h.Result(), "key k\n");
  EXPECT_EQ(LinesOf(h.Info("1"))[4], "29");
}

TEST(SysopKeysTest, F8WithLessThanTwoMinutesLeftEndsTheSession) {
  Host h;
  h.Drop("1", StandardDropLines());
  h.Players(3);
  // 100 seconds are left, under the 120 needed, so F8 ends the session and the "k" behind it is
  // not reported.
  auto r = h.Run("hundred_seconds", "1", kF8 + "k");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(h.Result(), "");
  EXPECT_NE(r.console.find("(*** Time limit exceeded ***)"), std::string::npos);
  ExpectFlagsCleared(h, 3);
}

TEST(SysopKeysTest, ChatHandsTheByte3ToThePrompt) {
  Host h;
  h.Drop("1", StandardDropLines());
  h.Players(3);
  // Esc closes the chat. GetKey then returns byte 3 to its caller, not the Esc nor any of the text
  // typed in the chat.
  auto r = h.Run("key_then_end", "1", kF2 + "hi\x1b");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(h.Result(), "key \x03\n");
}

}  // namespace
