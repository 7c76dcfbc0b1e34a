// The library's shared pieces: the default table, error reporting, the
// wrappers and the exit procedure.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/ansi.h"
#include "comm_fixture.h"
#include "pc/runtime.h"

namespace {

// Checks the shared layer that the back-ends plug into. Calls go through the slots of ComProcs or
// the wrappers around them, and the outcome is read from the global ComStatus. The fixture
// restarts the library before each test and supplies port_, a record filled in by hand and not
// entered in PortTable. Scripted slots and hooks are plain functions, so what they record or
// answer lives in globals that a test must set first.
class ComPortTest : public CommTest {
 protected:
  ComPort port_{};
  void SetUp() override {
    CommTest::SetUp();
    port_ = ComPort{};
    // Reporting an error on a port calls its hook, and a record made by hand has none yet.
    port_.ErrorHook = ComNoErrorHook;
  }
};

TEST_F(ComPortTest, EveryTableOperationAnswers8905BeforeAnInstaller) {
  ComPort* p = &port_;
  // Passed by reference to the two open calls; null at the start, so the check at the end shows
  // that neither stored a port.
  ComPort* none = nullptr;
  int32_t baud = 0;
  uint8_t a = 0, b = 0, c = 0;
  bool x = false, y = false;
  char ch = 0;
  UartState st;
  uint16_t w1, w2, w3, w4;
  ComProcTable& t = ComProcs;
  // Each call returns the function's result (0 for procedures).
  std::vector<std::pair<std::string, std::function<int()>>> slots = {
      {"ComOpenWithLine", [&] { t.ComOpenWithLine(none, 0, 2400, 0, 8, 1, 100, 100, 0); return 0; }},
      {"ComOpen", [&] { t.ComOpen(none, 0, 100, 100); return 0; }},
      {"ComClose", [&] { t.ComClose(p); return 0; }},
      {"ComSetLine", [&] { t.ComSetLine(p, 2400, 0, 8, 1); return 0; }},
      {"ComGetLine", [&] { t.ComGetLine(p, baud, a, b, c, true); return 0; }},
      {"ComSetModem", [&] { t.ComSetModem(p, true, true); return 0; }},
      {"ComGetModem", [&] { t.ComGetModem(p, x, y); return 0; }},
      {"ComGetChar", [&] { t.ComGetChar(p, ch); return 0; }},
      {"ComPeekChar", [&] { t.ComPeekChar(p, ch, 1); return 0; }},
      {"ComPutChar", [&] { t.ComPutChar(p, 'a'); return 0; }},
      {"ComStartTransmit", [&] { t.ComStartTransmit(p); return 0; }},
      {"ComCharReady", [&] { return int(t.ComCharReady(p)); }},
      {"ComTransmitReady", [&] { return int(t.ComTransmitReady(p)); }},
      {"ComSendBreak", [&] { t.ComSendBreak(p); return 0; }},
      {"ComActivate", [&] { t.ComActivate(p, true); return 0; }},
      {"ComDeactivate", [&] { t.ComDeactivate(p, true); return 0; }},
      {"ComSaveUart", [&] { t.ComSaveUart(p, st); return 0; }},
      {"ComRestoreUart", [&] { t.ComRestoreUart(p, st); return 0; }},
      {"ComLineStatus", [&] { return int(t.ComLineStatus(p)); }},
      {"ComModemStatus", [&] { return int(t.ComModemStatus(p)); }},
      {"ComSetHwFlow", [&] { t.ComSetHwFlow(p, true, 10, 10, 3); return 0; }},
      {"ComHwFlowState", [&] { return int(t.ComHwFlowState(p)); }},
      {"ComSetSwFlow", [&] { t.ComSetSwFlow(p, true, 10, 10, 3); return 0; }},
      {"ComSwFlowState", [&] { return int(t.ComSwFlowState(p)); }},
      {"ComSetFlowChars", [&] { t.ComSetFlowChars(p, 1, 2, true); return 0; }},
      {"ComBufferStatus", [&] { t.ComBufferStatus(p, w1, w2, w3, w4); return 0; }},
      {"ComFlush", [&] { t.ComFlush(p, true, true); return 0; }},
      {"ComSetResources", [&] { t.ComSetResources(0, 0x3F8, 4, 0x0C); return 0; }},
      {"ComWindowSize", [&] { t.ComWindowSize(p, w1, w2); return 0; }},
      {"ReplyHook", [&] { ReplyHook(p, 'x'); return 0; }},
  };
  for (auto& [name, call] : slots) {
    // Without this, a slot that sets nothing would pass on the 8905 left by the one before.
    ComStatus = 0;
    EXPECT_EQ(call(), 0) << name;
    EXPECT_EQ(ComStatus, 8905) << name;
  }
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(port_.Options, 0);   // nothing touched the record
}

// The default ComReportError stores the code it is given. It still does so after a back-end was
// installed and the defaults put back, now with the class stripped (18903 - 10000 = 8903), while
// ComCharReady answers 8905 again.
TEST_F(ComPortTest, DefaultSlot18ReportsAndInstallDefaultsKeepsIt) {
  ComProcs.ComReportError(&port_, 18903);
  EXPECT_EQ(ComStatus, 18903);
  InstallUartProcs();
  InstallDefaultProcs();
  port_.StripErrorClass = 1;
  ComProcs.ComReportError(&port_, 18903);
  EXPECT_EQ(ComStatus, 8903);
  EXPECT_FALSE(ComProcs.ComCharReady(&port_));
  EXPECT_EQ(ComStatus, 8905);
}

struct HookLog {
  int calls = 0;
  uint32_t data = 0;
  uint16_t code = 0;
} Log;

// Overwrites the code it gets by reference: a caller that passed its own variable would end up
// with 1 in ComStatus.
void RecordingHook(uint32_t data, uint16_t& code) {
  ++Log.calls;
  Log.data = data;
  Log.code = code;
  code = 1;   // must not reach ComStatus
}

TEST_F(ComPortTest, ReportErrorCallsTheHookWithACopyOfTheCode) {
  Log = {};
  port_.ErrorHook = RecordingHook;
  port_.ErrorHookData = 0xCAFEF00D;
  // Stripping drops the ten-thousands, so 12921 becomes 2921 and 8905 stays. Only ComStatus is
  // affected; the hook gets the full code.
  struct Case { bool strip; uint16_t code, status; } cases[] = {
      {false, 12921, 12921}, {true, 12921, 2921}, {true, 8905, 8905}};
  for (auto c : cases) {
    port_.StripErrorClass = c.strip;
    ReportPortError(&port_, c.code);
    EXPECT_EQ(ComStatus, c.status);
    EXPECT_EQ(Log.code, c.code);
  }
  EXPECT_EQ(Log.calls, 3);
  EXPECT_EQ(Log.data, 0xCAFEF00Du);
}

TEST_F(ComPortTest, ClearOptionsKeepsTheSlavePicBit) {
  // 1000h survives even a clear with FFFFh, and naming it in the mask where it is not set must not
  // turn it on.
  struct Case { uint16_t options, clear, after; } cases[] = {
      {0x1077, 0xFFFF, 0x1000}, {0x0077, 0x0020, 0x0057}, {0x0077, 0x1000, 0x0077}};
  for (auto c : cases) {
    port_.Options = c.options;
    ComClearOptions(&port_, c.clear);
    EXPECT_EQ(port_.Options, c.after) << std::hex << c.options;
  }
  port_.Options = 0x0077;
  // A mask of 0 is met. So is 0050h, since 0077h holds both its bits; 0088h shares none with it.
  EXPECT_TRUE(ComOptionsSet(&port_, 0));
  EXPECT_TRUE(ComOptionsSet(&port_, 0x0050));
  EXPECT_FALSE(ComOptionsSet(&port_, 0x0088));
}

uint8_t ModemAnswer = 0;
uint8_t ScriptedModemStatus(ComPort*) { return ModemAnswer; }

TEST_F(ComPortTest, ReadModemReturnsTheStatusAndKeepsOnlyTheMaskedBits) {
  ComProcs.ComModemStatus = ScriptedModemStatus;
  ModemAnswer = 0x8B;
  EXPECT_EQ(ComReadModem(&port_, 0xF0), 0x8B);
  // The record keeps 8Bh masked with F0h, while the caller got the whole byte.
  EXPECT_EQ(port_.ModemStatus, 0x80);
  EXPECT_TRUE(ComCarrier(&port_));
  // The carrier bit is gone from the slot's answer only, so a false result shows that ComCarrier
  // asks again instead of using the stored status.
  ModemAnswer = 0x30;
  EXPECT_FALSE(ComCarrier(&port_));
  EXPECT_TRUE(pc::InterruptsEnabled());
}

int ClosedByExit = 0;
// The ports it closes are local variables, so nothing is freed. The slot number must be read
// through p before p is cleared.
void CountingClose(ComPort*& p) {
  ++ClosedByExit;
  PortTable[p->TableSlot] = nullptr;
  p = nullptr;
}
void MarkerHook() {}

TEST_F(ComPortTest, ExitProcedureRestoresTheChainAndClosesEveryPort) {
  // Take the library's hook out, chain a marker in front of a fresh start.
  pc::ExitHook ours = pc::ExitProc;
  ASSERT_NE(ours, nullptr);
  // Running the hook by hand undoes the fixture's start-up, so the next InitComLibrary chains it
  // anew on top of the marker.
  pc::ExitProc = nullptr;
  ours();
  pc::ExitProc = MarkerHook;
  InitComLibrary();
  InitComLibrary();   // a second start-up does not chain the hook twice
  ASSERT_NE(pc::ExitProc, MarkerHook);

  ComPort a{}, b{};
  a.CloseProc = b.CloseProc = CountingClose;
  a.TableSlot = 3;
  b.TableSlot = 36;
  PortTable[3] = &a;
  PortTable[36] = &b;
  ClosedByExit = 0;
  ours = pc::ExitProc;
  // With ExitProc empty, the marker can come back only if the hook restores it. Had the second
  // start-up saved the hook itself, that would return instead.
  pc::ExitProc = nullptr;
  ours();
  EXPECT_EQ(pc::ExitProc, MarkerHook);
  EXPECT_EQ(ClosedByExit, 2);
  EXPECT_EQ(PortTable[3], nullptr);
  EXPECT_EQ(PortTable[36], nullptr);
  pc::ExitProc = nullptr;
}

}  // namespace
