// Character input and output through the interrupt handler and the rings,
// line errors, and hardware and software flow control, on the UART model.
#include "comm/ansi.h"
#include "pc/console.h"
#include "uart_fixture.h"

namespace {

using pc::UartType;

std::string ReadAll(ComPort* p) {
  std::string s;
  while (ComProcs.ComCharReady(p)) {
    char ch;
    ComProcs.ComGetChar(p, ch);
    s += ch;
  }
  return s;
}

void Put(ComPort* p, const std::string& s) {
  for (char ch : s) ComProcs.ComPutChar(p, ch);
}

TEST_F(UartTest, ReceivesOnEveryTypeWithAndWithoutFifo) {
  struct Case { UartType type; bool fifo; } cases[] = {
      {UartType::U8250B, false}, {UartType::U16450, false}, {UartType::U16550, false},
      {UartType::U16550A, false}, {UartType::U16550A, true}};
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (auto c : cases) {
    pc::SetUartType(c.type);
    line_ = Wire(0);
    Open();
    if (c.fifo) uart::SetFifo(kCom1, true, 8);
    Arrive(text);
    EXPECT_EQ(port_->InCount, text.size());
    EXPECT_EQ(ReadAll(port_), text) << int(c.type) << c.fifo;
    EXPECT_EQ(ComStatus, 0);
    EXPECT_EQ(port_->LastChar, 'g');
    ComProcs.ComClose(port_);
  }
}

TEST_F(UartTest, GetCharWithNothingWaiting) {
  Open();
  for (bool strip : {false, true}) {
    port_->StripErrorClass = strip;
    char ch = 'z';
    ComProcs.ComGetChar(port_, ch);
    EXPECT_EQ(ch, char(0xFF));
    EXPECT_EQ(ComStatus, 2922);
  }
  EXPECT_FALSE(ComProcs.ComCharReady(port_));
}

TEST_F(UartTest, FullRingDropsAndReportsTheLossOnce) {
  Open(10, 10);
  Arrive("0123456789X");
  EXPECT_EQ(port_->InCount, 10);
  EXPECT_EQ(port_->LostCount, 1);
  char ch;
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(ch, '0');
  EXPECT_EQ(ComStatus, 12921);
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(ch, '1');
  EXPECT_EQ(ComStatus, 0);
  // The ring wraps: the freed places take new characters.
  Arrive("ab");
  EXPECT_EQ(ReadAll(port_), "23456789ab");
}

TEST_F(UartTest, LineErrorsReportedOnePerCharacterInOrder) {
  Open();
  struct Case { uint8_t lsr; uint16_t first; } cases[] = {
      {0x0A, 12901}, {0x08, 12903}, {0x04, 12902}, {0x0C, 12902}};
  for (auto c : cases) {
    pc::UartInjectLineStatus(0, c.lsr);
    Arrive("a");
    Arrive("b");
    char ch;
    ComProcs.ComGetChar(port_, ch);
    EXPECT_EQ(ch, 'a');
    EXPECT_EQ(ComStatus, c.first) << std::hex << int(c.lsr);
    ComProcs.ComGetChar(port_, ch);
    EXPECT_EQ(ch, 'b');
    EXPECT_EQ(ComStatus, 0) << std::hex << int(c.lsr);
  }
  // A line error is reported before a loss, which waits for the next read.
  port_->LostCount = 2;
  pc::UartInjectLineStatus(0, 0x08);
  Arrive("cd");
  char ch;
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(ComStatus, 12903);
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(ComStatus, 12921);
  EXPECT_EQ(port_->LostCount, 0);

  pc::UartInjectLineStatus(0, 0x10);
  Arrive(std::string(1, '\0'));
  EXPECT_EQ(port_->BreakSeen, 1);
}

TEST_F(UartTest, PeekPositions) {
  Open(10, 10);
  Arrive("0123456");
  char ch;
  for (int i = 0; i < 5; ++i) ComProcs.ComGetChar(port_, ch);
  Arrive("789ABC");   // wraps past the ring's end
  ASSERT_EQ(port_->InCount, 8);
  struct Case { uint16_t n; char ch; uint16_t status; } cases[] = {
      {1, '5', 0}, {5, '9', 0}, {8, 'C', 0}, {9, char(0xFF), 2922}, {0, 'q', 18904}};
  for (auto c : cases) {
    ch = 'q';
    ComProcs.ComPeekChar(port_, ch, c.n);
    EXPECT_EQ(ch, c.ch) << c.n;
    EXPECT_EQ(ComStatus, c.status) << c.n;
  }
  EXPECT_EQ(port_->InCount, 8);
  EXPECT_EQ(ReadAll(port_), "56789ABC");
}

TEST_F(UartTest, TransmitsThroughTheRingAndFallsIdle) {
  Open();
  Put(port_, "hello, caller");
  Run();
  EXPECT_EQ(line_->TakeOutput(), "hello, caller");
  EXPECT_EQ(port_->OutCount, 0);
  EXPECT_EQ(port_->TxIdle, 1);
  EXPECT_EQ(port_->TxIntOn, 0);
  EXPECT_EQ(Reg(kCom1, kIer), 0x0D);
  Put(port_, "again");
  Run();
  EXPECT_EQ(line_->TakeOutput(), "again");

  // Starting an idle transmitter with nothing queued sends nothing.
  ComProcs.ComStartTransmit(port_);
  Run();
  EXPECT_EQ(line_->TakeOutput(), "");
  EXPECT_EQ(port_->OutCount, 0);
  EXPECT_EQ(port_->OutTail, port_->OutHead);
  Put(port_, "z");
  Run();
  EXPECT_EQ(line_->TakeOutput(), "z");
}

TEST_F(UartTest, DeviceStatusReportNeverReachesTheCaller) {
  Open();
  SetReplyPort(port_);
  pc::GotoXY(10, 5);
  ComStatus = 0;
  for (char ch : std::string("\x1b[6n")) AnsiWriteChar(port_, ch);
  Run();
  EXPECT_EQ(line_->TakeOutput(), "");
  EXPECT_EQ(ComStatus, 8905);
  EXPECT_EQ(port_->OutCount, 0);
}

TEST_F(UartTest, FullOutputRingRefusesTheCharacter) {
  Open(10, 10);
  line_->SetWriteRoom(0);   // the caller takes nothing: the transmitter stays full
  Put(port_, "0123456789AB");   // two in the UART (shift and holding register), ten in the ring
  Run();
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(port_->OutCount, 10);
  EXPECT_FALSE(ComProcs.ComTransmitReady(port_));
  ComProcs.ComPutChar(port_, 'C');
  EXPECT_EQ(ComStatus, 12921);
  line_->SetWriteRoom(-1);
  Run();
  EXPECT_EQ(line_->TakeOutput(), "0123456789AB");
  EXPECT_TRUE(ComProcs.ComTransmitReady(port_));
}

TEST_F(UartTest, UnbufferedOutputGoesStraightToTheUart) {
  Open();
  port_->TxBuffered = 0;
  line_->SetWriteRoom(1);
  ComProcs.ComPutChar(port_, 'a');   // into the shift register, then to the caller
  EXPECT_EQ(ComStatus, 0);
  EXPECT_TRUE(ComProcs.ComTransmitReady(port_));
  ComProcs.ComPutChar(port_, 'b');   // into the shift register: the caller takes no more
  EXPECT_EQ(ComStatus, 0);
  EXPECT_TRUE(ComProcs.ComTransmitReady(port_));
  ComProcs.ComPutChar(port_, 'c');   // stays in the holding register
  EXPECT_EQ(ComStatus, 0);
  EXPECT_FALSE(ComProcs.ComTransmitReady(port_));
  ComProcs.ComPutChar(port_, 'd');
  EXPECT_EQ(ComStatus, 12921);
  EXPECT_EQ(port_->OutCount, 0);
  EXPECT_EQ(line_->TakeOutput(), "a");
}

TEST_F(UartTest, ReceivedXoffHoldsTheTransmitterAndXonReleasesIt) {
  Open();
  ComProcs.ComSetSwFlow(port_, true, 0, 0, 0x02);   // obey only: any thresholds
  EXPECT_EQ(ComStatus, 0);
  Arrive("\x13");
  EXPECT_EQ(port_->InCount, 0);
  EXPECT_EQ(port_->RemoteXoff, 1);
  ComProcs.ComPutChar(port_, 'x');
  Run();
  EXPECT_EQ(line_->TakeOutput(), "");
  EXPECT_EQ(port_->TxHold, 2);
  EXPECT_EQ(ComProcs.ComSwFlowState(port_), 2);
  Arrive("\x11");
  EXPECT_EQ(line_->TakeOutput(), "x");
  EXPECT_EQ(port_->TxHold, 0);
  EXPECT_EQ(port_->InCount, 0);
  EXPECT_EQ(ComProcs.ComSwFlowState(port_), 1);

  // ComSetFlowChars with resume releases a held transmitter too.
  Arrive("\x13");
  ComProcs.ComPutChar(port_, 'y');
  ComProcs.ComSetFlowChars(port_, 0x11, 0x13, true);
  Run();
  EXPECT_EQ(line_->TakeOutput(), "y");
}

TEST_F(UartTest, SendsXoffWhenTheRingFillsAndXonWhenItDrains) {
  Open(20, 20);
  ComProcs.ComSetSwFlow(port_, true, 10, 10, 0x01);
  Arrive("0123456789");
  EXPECT_EQ(line_->TakeOutput(), "");
  Arrive("A");   // arrives with 10 waiting
  EXPECT_EQ(line_->TakeOutput(), "\x13");
  EXPECT_EQ(port_->InCount, 11);
  EXPECT_EQ(ComProcs.ComSwFlowState(port_), 3);
  char ch;
  ComProcs.ComGetChar(port_, ch);
  Run();
  EXPECT_EQ(line_->TakeOutput(), "");   // 10 left: not below 10
  ComProcs.ComGetChar(port_, ch);
  Run();
  EXPECT_EQ(line_->TakeOutput(), "\x11");
  EXPECT_EQ(port_->XoffSent, 0);

  // Flushing the input while stopped sends XON through the ring.
  Arrive("0123456789A");
  EXPECT_EQ(line_->TakeOutput(), "\x13");
  ComFlushInput(port_);
  Run();
  EXPECT_EQ(port_->InCount, 0);
  EXPECT_EQ(line_->TakeOutput(), "\x11");
}

TEST_F(UartTest, FlowSetUpRefusalsKeepThePreviousSettings) {
  Open(2048, 2048);
  struct Case { bool hw; uint16_t stop, resume, options, status; } cases[] = {
      {true, 2048, 1024, 0x02, 0},     {true, 2049, 1024, 0x02, 18901}, {true, 9, 9, 0x01, 18901},
      {true, 100, 101, 0x01, 18901},   {true, 100, 9, 0x02, 18901},     {true, 0, 0, 0x00, 18904},
      {true, 0, 0, 0x0C, 0},           {false, 2048, 10, 0x01, 0},      {false, 2049, 10, 0x01, 18901},
      {false, 9, 9, 0x03, 18901},      {false, 0, 0, 0x02, 0}};
  for (auto c : cases) {
    ComPort before = *port_;
    if (c.hw)
      ComProcs.ComSetHwFlow(port_, true, c.stop, c.resume, c.options);
    else
      ComProcs.ComSetSwFlow(port_, true, c.stop, c.resume, c.options);
    EXPECT_EQ(ComStatus, c.status) << c.hw << " " << c.stop << " " << std::hex << c.options;
    if (c.status != 0) {
      EXPECT_EQ(port_->HwStopAt, before.HwStopAt);
      EXPECT_EQ(port_->HwRxLines, before.HwRxLines);
      EXPECT_EQ(port_->HwTxMask, before.HwTxMask);
      EXPECT_EQ(port_->SwFlow, before.SwFlow);
      EXPECT_EQ(port_->SwStopAt, before.SwStopAt);
    }
  }
}

TEST_F(UartTest, HardwareFlowLinesAndLevels) {
  Open(2048, 2048);
  struct Case { uint16_t options; uint8_t txMask, txLevels, rxLines, rxLevels; } cases[] = {
      {0x0C, 0x30, 0x30, 0, 0},       {0x4C, 0x30, 0x10, 0, 0},    {0x8C, 0x30, 0x20, 0, 0},
      {0x03, 0, 0, 0x03, 0x03},       {0x31, 0, 0, 0x01, 0x00},    {0x22, 0, 0, 0x02, 0x00},
      {0x1A, 0x10, 0x10, 0x02, 0x02}};
  for (auto c : cases) {
    ComProcs.ComSetHwFlow(port_, true, 100, 50, c.options);
    ASSERT_EQ(ComStatus, 0);
    EXPECT_EQ(port_->HwTxMask, c.txMask) << std::hex << c.options;
    EXPECT_EQ(port_->HwTxLevels, c.txLevels) << std::hex << c.options;
    EXPECT_EQ(port_->HwRxLines, c.rxLines) << std::hex << c.options;
    EXPECT_EQ(port_->HwRxLevels, c.rxLevels) << std::hex << c.options;
    EXPECT_EQ(ComProcs.ComHwFlowState(port_), 1);
  }
  ComProcs.ComSetHwFlow(port_, false, 0, 0, 0);
  EXPECT_EQ(ComProcs.ComHwFlowState(port_), 0);
}

TEST_F(UartTest, HardwareReceiveFlowTogglesRtsAndBack) {
  Open(20, 20);
  ComProcs.ComSetHwFlow(port_, true, 10, 10, 0x02);
  Arrive("0123456789");
  EXPECT_EQ(Reg(kCom1, kMcr) & 0x02, 0x02);
  Arrive("A");
  EXPECT_EQ(Reg(kCom1, kMcr) & 0x02, 0x00);
  EXPECT_EQ(ComProcs.ComHwFlowState(port_), 3);
  char ch;
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(Reg(kCom1, kMcr) & 0x02, 0x00);   // 10 left: not below 10
  ComProcs.ComGetChar(port_, ch);
  EXPECT_EQ(Reg(kCom1, kMcr) & 0x02, 0x02);
  EXPECT_EQ(port_->HwRxBlocked, 0);

  // Flushing the input puts the line back to its normal level.
  Arrive("ABCDEFGHIJ");
  ASSERT_EQ(port_->HwRxBlocked, 1);
  ComFlushInput(port_);
  EXPECT_EQ(Reg(kCom1, kMcr) & 0x0A, 0x0A);
  EXPECT_EQ(port_->HwRxBlocked, 0);
}

TEST_F(UartTest, WatchedModemLineHoldsTheTransmitterUntilItChanges) {
  Open();
  ComProcs.ComSetHwFlow(port_, true, 0, 0, 0x88);   // send only while CTS is low
  ComProcs.ComPutChar(port_, 'x');
  Run();
  EXPECT_EQ(line_->TakeOutput(), "");
  EXPECT_EQ(port_->TxHold, 1);
  EXPECT_EQ(port_->OutCount, 1);
  EXPECT_EQ(ComProcs.ComHwFlowState(port_), 2);
  line_->Drop();   // every modem input falls: a modem-status interrupt
  Run();
  EXPECT_EQ(port_->OutCount, 0);
  EXPECT_EQ(port_->TxHold, 0);
}

TEST_F(UartTest, FlowCharsAndBufferStatus) {
  Open(100, 200);
  ComProcs.ComSetFlowChars(port_, 0x11, 0x11, false);
  EXPECT_EQ(port_->XonChar, 0x11);
  EXPECT_EQ(port_->XoffChar, 0x13);
  ComProcs.ComSetFlowChars(port_, 'Q', 'S', false);
  EXPECT_EQ(port_->XonChar, 'Q');
  EXPECT_EQ(port_->XoffChar, 'S');

  Arrive("abc");
  line_->SetWriteRoom(0);
  Put(port_, "12345");   // two in the UART (shift and holding register), three in the ring
  Run();
  uint16_t inFree, outFree, inUsed, outUsed;
  ComProcs.ComBufferStatus(port_, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inFree, 97);
  EXPECT_EQ(inUsed, 3);
  EXPECT_EQ(outFree, 197);
  EXPECT_EQ(outUsed, 3);
  ComFlushOutput(port_);
  EXPECT_EQ(port_->OutCount, 0);
  EXPECT_EQ(port_->OutTail, port_->OutHead);
  EXPECT_TRUE(pc::InterruptsEnabled());
}

}  // namespace

namespace {

// A paste of 5000 bytes at a prompt whose reader takes one character a
// character time (it echoes each): the line brings them no faster than
// that, so the input buffer never overflows and every byte arrives, in
// order, without a line error, through either back-end.
TEST_F(UartTest, AFiveThousandBytePasteArrivesWholeAtTheLinesPace) {
  struct Case {
    bool fossil;
    uint16_t divisor;
  } cases[] = {{false, 3}, {false, 48}, {true, 3}, {true, 48}};   // 38400 and 2400 baud
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fossil ? "FOSSIL " : "UART ") << c.divisor);
    // A new call (the close before hung up). The FOSSIL driver leaves the
    // UART alone, so its line is wired at the speed the steps count in.
    line_ = Wire(0, c.fossil ? 115200 / c.divisor : 38400);
    if (c.fossil) InstallFossilProcs();
    else InstallUartProcs();
    Open();
    ComProcs.ComSetLine(port_, 115200 / c.divisor, 0, 8, 1);
    ASSERT_EQ(ComStatus, 0);
    std::string paste, got;
    for (int i = 0; i < 5000; ++i) paste += char('!' + i % 90);
    line_->Push(paste);
    bool clean = true;
    for (int i = 0; i < 40000 && got.size() < paste.size(); ++i) {
      Run(4);   // one character time
      if (!ComProcs.ComCharReady(port_)) continue;
      char ch;
      ComProcs.ComGetChar(port_, ch);
      clean &= ComStatus == 0;
      got += ch;
      ComProcs.ComPutChar(port_, ch);
    }
    EXPECT_TRUE(clean);
    EXPECT_EQ(got.size(), paste.size());
    EXPECT_TRUE(got == paste);
    ComProcs.ComClose(port_);
  }
}

}  // namespace
