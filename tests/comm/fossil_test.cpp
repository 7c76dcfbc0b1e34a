// The FOSSIL back-end against a scripted driver on INT 14h that records
// each call and answers as the case needs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/fossil.h"
#include "comm_fixture.h"
#include "pc/machine.h"   // IntrBuffer: the ES:DI block a driver fills

namespace {

// Runs the FOSSIL back-end against a fake driver and checks both sides of the exchange. A call
// through ComProcs raises INT 14h, which the fixture routes to ScriptedFossil::Serve; that logs
// the request and answers from fields the test can change between calls. Tests then compare the
// logged functions and registers, ComStatus and the port record. The Open helper empties the log,
// so what is counted after it belongs to the operation under test.
struct Call {
  uint8_t ah, al;
  uint16_t dx;
};

struct ScriptedFossil {
  bool present = true;
  bool takesLine = true;     // function 00h answers with a status word
  uint8_t statusAh = 0x60;   // function 03h: bit 0 data waiting, bit 5 room
  uint8_t statusAl = 0x80;   // carrier
  uint8_t rxChar = 'A', rxAh = 0x60;
  uint16_t putAnswer = 1;    // function 0Bh: 0 = not taken
  // The block of function 1Bh. The script fills four buffer sizes from offset 8 and the line byte
  // at offset 18; the rest stays zero.
  uint8_t info[21];
  int infoBytes = 21;        // how much of the block the driver writes
  std::vector<Call> calls;

  ScriptedFossil() {
    std::memset(info, 0, sizeof info);
    SetSpeedCode(5);   // 2400
    SetSizes(2048, 2048, 1024, 1024);
  }
  // The speed code takes the top three bits: code 5 gives A0h + 03h = A3h.
  void SetSpeedCode(uint8_t code) { info[18] = uint8_t(code << 5 | 0x03); }
  // Each word is stored low byte first: an inSize of 2048 (0800h) puts 00h at offset 8 and 08h at
  // offset 9.
  void SetSizes(uint16_t inSize, uint16_t inFree, uint16_t outSize, uint16_t outFree) {
    uint16_t v[4] = {inSize, inFree, outSize, outFree};
    for (int i = 0; i < 4; ++i) {
      info[8 + 2 * i] = v[i] & 0xFF;
      info[9 + 2 * i] = v[i] >> 8;
    }
  }
  void Serve(pc::Registers& r) {
    // Logged before the switch, because the answers overwrite AX and with it the AH and AL of the
    // request.
    calls.push_back({r.ah(), r.al(), r.dx});
    switch (r.ah()) {
      // A refusal leaves AX as it was sent, so the back-end sees its own request come back instead
      // of a status word.
      case 0x00: if (takesLine) r.ax = 0x6080; break;
      case 0x01: r.ax = uint16_t(statusAh << 8 | statusAl); break;
      case 0x02: r.ax = uint16_t(rxAh << 8 | rxChar); break;
      case 0x03: r.ax = uint16_t(statusAh << 8 | statusAl); break;
      // 1954h is the FOSSIL signature. It is given only when BX is 0; without it the open must
      // fail.
      case 0x04: if (present && r.bx == 0) r.ax = 0x1954; break;
      case 0x0B: r.ax = putAnswer; break;
      case 0x1B:
        // Copies no more than the caller's buffer holds, though AX still reports infoBytes.
        std::memcpy(pc::IntrBuffer(), info, std::min<int>(infoBytes, pc::IntrBufferSize()));
        r.ax = uint16_t(infoBytes);
        break;
    }
  }
  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> f;
    for (auto& c : calls) f.push_back(c.ah);
    return f;
  }
};

class FossilTest : public CommTest {
 protected:
  ScriptedFossil drv_;
  ComPort* port_ = nullptr;

  void SetUp() override {
    CommTest::SetUp();
    // Must follow CommTest::SetUp, which removes the INT 14h handler. TearDown closes open ports
    // while this one still answers, then removes it before drv_ is destroyed.
    pc::SetSoftIntHandler(0x14, [this](pc::Registers& r) { drv_.Serve(r); });
    InstallFossilProcs();
  }
  // An ASSERT in a helper ends only the helper, so the calling test goes on after a failed open.
  void Open(uint8_t index = 1) {
    ComProcs.ComOpen(port_, index, 2048, 2078);
    ASSERT_EQ(ComStatus, 0);
    ASSERT_NE(port_, nullptr);
    drv_.calls.clear();
  }
  const Call& Last() const { return drv_.calls.back(); }
};

TEST(FossilBaud, CodeTable) {
  struct Case { int32_t baud; bool ok; uint8_t code; } cases[] = {
      {300, true, 2},    {600, true, 3},    {1200, true, 4},   {2400, true, 5},  {4800, true, 6},
      {9600, true, 7},   {19200, true, 0},  {38400, true, 1},  {110, false, 0},  {14400, false, 0},
      {57600, false, 0}, {115200, false, 0}, {0, false, 0}};
  for (auto c : cases) {
    // Starting at 99 shows that a refused speed writes 0 as well. As 0 is also the code of 19200,
    // callers must look at the result, not the code.
    uint8_t code = 99;
    EXPECT_EQ(FossilBaudCode(c.baud, code), c.ok) << c.baud;
    EXPECT_EQ(code, c.code) << c.baud;
    if (c.ok) {
      EXPECT_EQ(FossilCodeBaud(code), c.baud);
    }
  }
}

TEST_F(FossilTest, OpenTakesTheDriversSpeedWithEightNoneOne) {
  drv_.SetSpeedCode(6);   // the driver runs 4800 7E1; only the speed is read
  ComProcs.ComOpen(port_, 2, 2048, 2078);
  ASSERT_EQ(ComStatus, 0);
  ASSERT_NE(port_, nullptr);
  // A presence check and the information block, but no function 00h: opening does not change the
  // line the driver already runs.
  EXPECT_EQ(drv_.Functions(), (std::vector<uint8_t>{0x04, 0x1B}));
  EXPECT_EQ(drv_.calls[0].dx, 2);
  EXPECT_EQ(port_->Baud, 4800);
  EXPECT_EQ(port_->Parity, 0);
  EXPECT_EQ(port_->DataBits, 8);
  EXPECT_EQ(port_->StopBits, 1);
  EXPECT_EQ(port_->Options, 0xA077);
  EXPECT_EQ(port_->TableSlot, 9);
  EXPECT_EQ(PortTable[9], port_);
  EXPECT_EQ(port_->IsUart, 0);
  EXPECT_EQ(port_->InBufSize, 0xFFFF);
  EXPECT_EQ(port_->XonChar, 0x11);
  EXPECT_EQ(port_->XoffChar, 0x13);
}

TEST_F(FossilTest, ShortInformationBlockReadsAs9600) {
  // The driver copies nothing and returns 0 in AX. Its own line byte would have given 2400, so the
  // 9600 does not come from it.
  drv_.infoBytes = 0;
  Open();
  EXPECT_EQ(port_->Baud, 9600);
}

TEST_F(FossilTest, OpenWithoutADriverLeavesThePointerAlone) {
  drv_.present = false;
  ComPort sentinel{};
  port_ = &sentinel;
  ComProcs.ComOpen(port_, 0, 2048, 2078);
  EXPECT_EQ(ComStatus, 2950);
  EXPECT_EQ(port_, &sentinel);
  // port_ outlives the local sentinel and must not keep pointing to it.
  port_ = nullptr;
}

TEST_F(FossilTest, OpenRefusedWhenEntries9To36AreTaken) {
  ComPort dummy{};   // no CloseProc: the fixture's clean-up only clears the entries
  for (int i = 9; i <= PortTableSize; ++i) PortTable[i] = &dummy;
  uint32_t before = pc::MemInUse();
  ComProcs.ComOpen(port_, 0, 2048, 2078);
  EXPECT_EQ(ComStatus, 2900);
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(pc::MemInUse(), before);
  // Entries 1 to 8 are free, yet the open must not fall back on them.
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(PortTable[i], nullptr);
  // dummy ends with this test, so the table must let go of it before TearDown closes what is left.
  for (int i = 9; i <= PortTableSize; ++i) PortTable[i] = nullptr;
}

TEST_F(FossilTest, OpenOutOfMemory) {
  // Ten bytes are too few for a port record, so the allocation fails; TearDown lifts the limit.
  pc::SetHeapLimit(pc::MemInUse() + 10);
  ComProcs.ComOpen(port_, 0, 2048, 2078);
  EXPECT_EQ(ComStatus, 8);
  EXPECT_EQ(port_, nullptr);
}

TEST_F(FossilTest, SetLineParameterBytes) {
  // AL is the speed code times 32, the parity bits times 8, 4 for two stop bits, and the data bits
  // less 5. Parity 2 is sent as 3, so 19200 with 7 data bits gives 0 + 24 + 0 + 2 = 1Ah.
  Open(3);
  struct Case { int32_t baud; uint8_t parity, data, stop, al; } cases[] = {
      {2400, 0, 8, 1, 0xA3}, {19200, 2, 7, 1, 0x1A}, {38400, 1, 8, 2, 0x2F}};
  for (auto c : cases) {
    ComProcs.ComSetLine(port_, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(ComStatus, 0);
    ASSERT_FALSE(drv_.calls.empty());
    EXPECT_EQ(Last().ah, 0x00);
    EXPECT_EQ(Last().al, c.al) << c.baud;
    EXPECT_EQ(Last().dx, 3);
    EXPECT_EQ(port_->Baud, c.baud);
    EXPECT_EQ(port_->Parity, c.parity);
    EXPECT_EQ(port_->DataBits, c.data);
    EXPECT_EQ(port_->StopBits, c.stop);
  }
}

TEST_F(FossilTest, BaudZeroResendsTheStoredSpeed) {
  Open();   // 2400 from the driver
  ComProcs.ComSetLine(port_, 0, 2, 7, 1);
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(Last().al, 5 * 32 + 3 * 8 + 2);
  EXPECT_EQ(port_->Baud, 2400);
  EXPECT_EQ(port_->Parity, 2);
}

TEST_F(FossilTest, RefusedSettingsLeaveTheRecord) {
  Open();
  // A speed without a code and a parity above 2 are refused before the driver is called, hence 0
  // calls. In the last case the driver itself refuses, after one call. The record must keep the
  // old line each time.
  struct Case { int32_t baud; uint8_t parity; bool driverTakes; uint16_t status; size_t calls; } cases[] = {
      {57600, 0, true, 8903, 0}, {9600, 3, true, 8907, 0}, {9600, 4, true, 8907, 0},
      {9600, 0, false, 8900, 1}};
  for (auto c : cases) {
    drv_.calls.clear();
    drv_.takesLine = c.driverTakes;
    ComProcs.ComSetLine(port_, c.baud, c.parity, 8, 1);
    EXPECT_EQ(ComStatus, c.status) << c.baud;
    EXPECT_EQ(drv_.calls.size(), c.calls) << c.baud;
    EXPECT_EQ(port_->Baud, 2400);
    EXPECT_EQ(port_->Parity, 0);
  }
  port_->StripErrorClass = 1;   // the back-end's own codes are below 10000 already
  ComProcs.ComSetLine(port_, 57600, 0, 8, 1);
  EXPECT_EQ(ComStatus, 8903);
}

TEST_F(FossilTest, OpenWithLineUndoesTheOpenWhenTheLineIsRefused) {
  uint32_t before = pc::MemInUse();
  // The open succeeds and 57600 is then refused, so the record, its table entry and its memory
  // must all be given back.
  ComProcs.ComOpenWithLine(port_, 0, 57600, 0, 8, 1, 2048, 2078, 0x0077);
  EXPECT_EQ(ComStatus, 8903);
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(PortTable[9], nullptr);
  EXPECT_EQ(pc::MemInUse(), before);

  ComProcs.ComOpenWithLine(port_, 0, 9600, 0, 8, 1, 2048, 2078, 0x0077);
  ASSERT_EQ(ComStatus, 0);
  // The options passed in replace the A077h that a plain open sets.
  EXPECT_EQ(port_->Options, 0x0077);
  EXPECT_EQ(port_->Baud, 9600);
}

TEST_F(FossilTest, GetChar) {
  Open();
  char ch = 'z';
  drv_.statusAh = 0x60;   // nothing waiting
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(ComStatus, 12922);
  EXPECT_EQ(ch, 'z');
  // Status is asked first; with bit 0 clear, function 02h is not called and ch keeps its value.
  EXPECT_EQ(drv_.Functions(), (std::vector<uint8_t>{0x03}));

  drv_.statusAh = 0x61;
  drv_.rxChar = 'Q';
  drv_.rxAh = 0x61;
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(ch, 'Q');
  EXPECT_EQ(port_->LineStatus, 0x61);

  // Data is still announced, but function 02h now answers with 07h in AH. The 'Q' in AL is dropped
  // and the caller gets FFh with the error.
  drv_.rxAh = 0x07;
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(ComStatus, 12923);
  EXPECT_EQ(ch, char(0xFF));
}

TEST_F(FossilTest, PutCharWaitsOrReportsARefusal) {
  Open();
  ComProcs.ComPutChar(port_, 'x');   // A077h has 2000h: the waiting function
  EXPECT_EQ(Last().ah, 0x01);
  EXPECT_EQ(Last().al, 'x');
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(port_->ModemStatus, 0x80);

  ComClearOptions(port_, opFossilWaitPut);
  drv_.putAnswer = 0;
  // A marker value: function 0Bh answers taken or not taken, without a modem status, so the stored
  // one must stay.
  port_->ModemStatus = 0x11;
  ComProcs.ComPutChar(port_, 'y');
  EXPECT_EQ(Last().ah, 0x0B);
  EXPECT_EQ(ComStatus, 12921);
  EXPECT_EQ(port_->ModemStatus, 0x11);
}

TEST_F(FossilTest, StatusFunctionsStoreBothBytes) {
  Open();
  drv_.statusAh = 0x21;
  drv_.statusAl = 0x80;
  EXPECT_TRUE(ComProcs.ComCharReady(port_));
  EXPECT_TRUE(ComProcs.ComTransmitReady(port_));
  EXPECT_EQ(ComProcs.ComLineStatus(port_), 0x21);
  EXPECT_TRUE(ComCarrier(port_));
  // Changed answers must show at once, so these functions have to ask the driver each time.
  drv_.statusAh = 0x00;
  drv_.statusAl = 0x30;
  EXPECT_FALSE(ComProcs.ComCharReady(port_));
  EXPECT_FALSE(ComProcs.ComTransmitReady(port_));
  EXPECT_FALSE(ComCarrier(port_));
}

TEST_F(FossilTest, FlowControlCombinesBothKinds) {
  Open();
  ComProcs.ComSetHwFlow(port_, true, 0, 0, 0x02);   // RTS without CTS
  EXPECT_EQ(ComStatus, 8904);
  EXPECT_TRUE(drv_.calls.empty());

  // The order matters: function 0Fh sets both kinds at once, so each call must repeat the other
  // kind's bits. Hardware flow gives 02h, software flow adds 09h to make 0Bh, and dropping
  // hardware leaves 09h. Software option 02h alone gives 01h.
  struct Step { bool hw, enable; uint16_t options; uint8_t al; } steps[] = {
      {true, true, 0x0A, 0x02}, {false, true, 0x03, 0x0B}, {true, false, 0, 0x09},
      {false, true, 0x02, 0x01}, {false, false, 0, 0x00}};
  for (auto s : steps) {
    if (s.hw)
      ComProcs.ComSetHwFlow(port_, s.enable, 0, 0, s.options);
    else
      ComProcs.ComSetSwFlow(port_, s.enable, 0, 0, s.options);
    EXPECT_EQ(ComStatus, 0);
    EXPECT_EQ(Last().ah, 0x0F);
    EXPECT_EQ(Last().al, s.al) << int(s.al);
  }
  EXPECT_EQ(ComProcs.ComHwFlowState(port_), 0);
  EXPECT_EQ(ComProcs.ComSwFlowState(port_), 0);
}

TEST_F(FossilTest, BufferStatus) {
  Open();
  // Without opFossilFreeCount, outFree is a yes or no, FFFFh or 0, not a count. Used is size less
  // free, 1024 - 900 = 124, except that one byte short of the full size (1023) counts as empty.
  struct Case { uint16_t outFree, expFree, expUsed; } cases[] = {
      {1000, 0xFFFF, 24}, {900, 0, 124}, {1023, 0xFFFF, 0}, {1024, 0xFFFF, 0}};
  for (auto c : cases) {
    drv_.SetSizes(2048, 2000, 1024, c.outFree);
    uint16_t inFree, outFree, inUsed, outUsed;
    ComProcs.ComBufferStatus(port_, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(inFree, 2000);
    EXPECT_EQ(inUsed, 48);
    EXPECT_EQ(outFree, c.expFree) << c.outFree;
    EXPECT_EQ(outUsed, c.expUsed) << c.outFree;
  }
  port_->Options |= opFossilFreeCount;
  drv_.SetSizes(2048, 2000, 1024, 1023);
  uint16_t inFree, outFree, inUsed, outUsed;
  ComProcs.ComBufferStatus(port_, inFree, outFree, inUsed, outUsed);
  // With the option set the real count is returned, and 1023 is rounded up to the whole 1024.
  EXPECT_EQ(outFree, 1024);
  // The block was a local one: no later driver call may write into it.
  EXPECT_EQ(pc::IntrBuffer(), nullptr);
}

TEST_F(FossilTest, FlushModemAndUnavailableOperations) {
  Open();
  ComFlushInput(port_);
  ComFlushOutput(port_);
  ComProcs.ComFlush(port_, true, true);
  EXPECT_EQ(drv_.Functions(), (std::vector<uint8_t>{0x0A, 0x09, 0x0A, 0x09}));

  // Only DTR reaches the driver, as AL = 0; the RTS request is just kept in ModemControl as 02h.
  ComProcs.ComSetModem(port_, false, true);
  EXPECT_EQ(Last().ah, 0x06);
  EXPECT_EQ(Last().al, 0);
  EXPECT_EQ(port_->ModemControl, 0x02);

  bool dtr = false, rts = false;
  ComProcs.ComGetModem(port_, dtr, rts);
  EXPECT_EQ(ComStatus, 18911);
  // The lines cannot be read back, so both are given as on along with the error.
  EXPECT_TRUE(dtr && rts);
  ComStatus = 0;
  ComProcs.ComSendBreak(port_);
  EXPECT_EQ(ComStatus, 18911);
  ComStatus = 0;
  ComProcs.ComSetFlowChars(port_, 1, 2, true);
  EXPECT_EQ(ComStatus, 18911);
  ComStatus = 0;
  ComProcs.ComSetResources(0, 0x3F8, 4, 0);
  EXPECT_EQ(ComStatus, 18911);
  port_->StripErrorClass = 1;
  ComProcs.ComSendBreak(port_);
  EXPECT_EQ(ComStatus, 8911);

  // Slots 8 and 10 keep the defaults; the UART-only ones do nothing.
  char ch = 0;
  ComProcs.ComPeekChar(port_, ch, 1);
  EXPECT_EQ(ComStatus, 8905);
  ComStatus = 0;
  ComProcs.ComStartTransmit(port_);
  EXPECT_EQ(ComStatus, 8905);
  // A marker that the four calls below must leave alone, neither clearing it nor reporting an
  // error.
  ComStatus = 77;
  UartState st;
  ComProcs.ComSaveUart(port_, st);
  ComProcs.ComRestoreUart(port_, st);
  ComProcs.ComActivate(port_, true);
  ComProcs.ComDeactivate(port_, true);
  EXPECT_EQ(ComStatus, 77);
}

TEST_F(FossilTest, CloseDeinitialisesOnceAndTheSecondCloseFindsNil) {
  Open(1);
  uint32_t before = pc::MemInUse();
  ComProcs.ComClose(port_);
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(PortTable[9], nullptr);
  EXPECT_LT(pc::MemInUse(), before);
  ASSERT_EQ(drv_.calls.size(), 1u);
  EXPECT_EQ(Last().ah, 0x05);
  EXPECT_EQ(Last().dx, 1);
  // Preset to a nonzero value, so the 0 below shows that closing a null pointer still sets
  // ComStatus, though it makes no driver call.
  ComStatus = 5;
  ComProcs.ComClose(port_);
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(drv_.calls.size(), 1u);
}

TEST_F(FossilTest, ExitClosesAPortLeftOpen) {
  Open(0);
  ComCloseAllPorts();
  EXPECT_EQ(drv_.Functions(), (std::vector<uint8_t>{0x05}));
  EXPECT_EQ(PortTable[9], nullptr);
}

}  // namespace
