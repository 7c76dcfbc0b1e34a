// UART control on the machine's UART model: detection and the FIFO, save
// and restore, line and modem settings, break, activation.
#include <memory>
#include <string>

#include "pc/line_codec.h"   // LineEvent
#include "uart_fixture.h"

namespace {

using pc::UartType;

// FIFO bits of IIR: 11 on a 16550A with the FIFO on, 00 with it off.
uint8_t FifoBits(uint16_t base) { return pc::InPort(base + kIirFcr) & 0xC0; }

TEST_F(UartTest, DetectsEachTypeAndMarksTheOneWithoutScratch) {
  struct Case { UartType type; uint8_t detected; uint8_t noScratch; } cases[] = {
      {UartType::U8250B, 1, 1}, {UartType::U16450, 2, 0}, {UartType::U16550, 3, 0},
      {UartType::U16550A, 4, 0}};
  for (auto c : cases) {
    pc::SetUartType(c.type);
    Wire(0);
    EXPECT_EQ(uart::DetectUartType(kCom1, true), c.detected);
    EXPECT_EQ(uart::DetectUartType(kCom1, false), c.detected);
    Open();
    EXPECT_EQ(port_->NoScratch, c.noScratch) << UartTypeNames[c.detected];
    ComProcs.ComClose(port_);
  }
  EXPECT_EQ(uart::DetectUartType(0x2F8, true), 0);   // nothing wired at COM2
}

TEST_F(UartTest, DetectionKeepsAFifoOnAndLeavesItOffOtherwise) {
  SetReg(kCom1, kIirFcr, 0x81);
  EXPECT_EQ(uart::DetectUartType(kCom1, false), 4);
  EXPECT_EQ(FifoBits(kCom1), 0xC0);
  SetReg(kCom1, kIirFcr, 0x00);
  EXPECT_EQ(uart::DetectUartType(kCom1, false), 4);
  EXPECT_EQ(FifoBits(kCom1), 0x00);

  pc::SetUartType(UartType::U16550);   // a FIFO reported unusable is switched off
  Wire(0);
  SetReg(kCom1, kIirFcr, 0x01);
  EXPECT_EQ(uart::DetectUartType(kCom1, false), 3);
  EXPECT_EQ(FifoBits(kCom1), 0x00);
}

TEST_F(UartTest, SaveAndRestoreTheRegistersFifoAndVector) {
  SetReg(kCom1, kLcr, 0x1A);
  SetDivisor(kCom1, 6);
  SetReg(kCom1, kMcr, 0x03);
  SetReg(kCom1, kIer, 0x05);
  SetReg(kCom1, kIirFcr, 0xC1);
  pc::FarPtr vec = pc::MakeFar(0x1234, 0x5678);
  pc::SetIntVec(0x0C, vec);
  UartState saved;
  uart::SaveUart(kCom1, saved);
  EXPECT_EQ(saved.Bytes[1], 0x05);
  EXPECT_EQ(saved.Bytes[2], 0x03);
  EXPECT_EQ(saved.Bytes[3], 0x1A);
  EXPECT_EQ(saved.Bytes[4], 6);
  EXPECT_EQ(saved.Bytes[5], 0);
  EXPECT_EQ(saved.Bytes[6] & 0xC0, 0xC0);
  EXPECT_EQ(uart::SavedVector(saved), vec);

  SetReg(kCom1, kLcr, 0x03);
  SetDivisor(kCom1, 12);
  SetReg(kCom1, kMcr, 0x08);
  SetReg(kCom1, kIer, 0);
  SetReg(kCom1, kIirFcr, 0x00);
  pc::SetIntVec(0x0C, 0);
  uart::RestoreUart(kCom1, saved);
  EXPECT_EQ(Reg(kCom1, kLcr), 0x1A);
  EXPECT_EQ(Divisor(kCom1), 6);
  EXPECT_EQ(Reg(kCom1, kMcr), 0x03);
  EXPECT_EQ(Reg(kCom1, kIer), 0x05);
  EXPECT_EQ(FifoBits(kCom1), 0xC0);
  EXPECT_EQ(pc::GetIntVec(0x0C), vec);

  saved.Bytes[6] = 0x01;   // saved with the FIFO off
  uart::RestoreUart(kCom1, saved);
  EXPECT_EQ(FifoBits(kCom1), 0x00);
  pc::SetIntVec(0x0C, pc::MakeFar(0xF000, 0xE000 + 0x0C * 8));
}

TEST_F(UartTest, SetLineWritesTheDivisorForEachSpeed) {
  Open();
  struct Case { int32_t baud; uint16_t divisor; } cases[] = {
      {110, 1047}, {300, 384},  {1200, 96},  {2400, 48},   {9600, 12},
      {19200, 6},  {38400, 3},  {57600, 2},  {115200, 1}};
  for (auto c : cases) {
    ComProcs.ComSetLine(port_, c.baud, 0, 8, 1);
    EXPECT_EQ(ComStatus, 0) << c.baud;
    EXPECT_EQ(Divisor(kCom1), c.divisor) << c.baud;
    EXPECT_EQ(port_->Baud, c.baud);
    EXPECT_EQ(Reg(kCom1, kLcr), 0x03);
  }
}

TEST_F(UartTest, SetLineRefusesSpeedsOutsideTheRangeAndChangesNothing) {
  Open();
  ComProcs.ComSetLine(port_, 9600, 2, 7, 1);
  for (int32_t baud : {109, 115201, -300}) {
    ComProcs.ComSetLine(port_, baud, 0, 8, 1);
    EXPECT_EQ(ComStatus, 18903) << baud;
    EXPECT_EQ(Reg(kCom1, kLcr), 0x1A);
    EXPECT_EQ(Divisor(kCom1), 12);
    EXPECT_EQ(port_->Baud, 9600);
    EXPECT_EQ(port_->DataBits, 7);
  }
  port_->StripErrorClass = 1;
  ComProcs.ComSetLine(port_, 109, 0, 8, 1);
  EXPECT_EQ(ComStatus, 8903);
}

TEST_F(UartTest, SetLineWithBaudZeroChangesOnlyTheFraming) {
  Open();
  ComProcs.ComSetLine(port_, 2400, 0, 8, 1);
  ComProcs.ComSetLine(port_, 0, 2, 7, 1);
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(Reg(kCom1, kLcr), 0x1A);
  EXPECT_EQ(Divisor(kCom1), 48);
  EXPECT_EQ(port_->Baud, 2400);
  EXPECT_EQ(port_->Parity, 2);
  EXPECT_EQ(port_->DataBits, 7);
  ComProcs.ComSetLine(port_, 0, 4, 5, 2);
  EXPECT_EQ(Reg(kCom1, kLcr), 0x3C);
}

TEST_F(UartTest, SetLineRefusesFramingWithoutAnEncoding) {
  Open();
  ComProcs.ComSetLine(port_, 2400, 0, 8, 1);
  struct Case { uint8_t parity, data, stop; } cases[] = {{5, 8, 1}, {0, 4, 1}, {0, 9, 1}, {0, 8, 0}, {0, 8, 3}};
  for (auto c : cases) {
    ComProcs.ComSetLine(port_, 9600, c.parity, c.data, c.stop);
    EXPECT_EQ(ComStatus, 8901);
    EXPECT_EQ(Reg(kCom1, kLcr), 0x03);
    EXPECT_EQ(Divisor(kCom1), 48);
  }
}

TEST_F(UartTest, GetLineFromTheHardware) {
  Open();
  struct Case { uint8_t lcr; uint16_t divisor; int32_t baud; uint8_t parity, data, stop; } cases[] = {
      {0x03, 12, 9600, 0, 8, 1},  {0x1A, 12, 9600, 2, 7, 1}, {0x03, 0, 115200, 0, 8, 1},
      {0x13, 3, 38400, 0, 8, 1},  {0x0F, 96, 1200, 1, 8, 2}, {0x2B, 1, 115200, 3, 8, 1},
      {0x38, 384, 300, 4, 5, 1}};
  for (auto c : cases) {
    SetReg(kCom1, kLcr, c.lcr);
    SetDivisor(kCom1, c.divisor);
    int32_t baud = 0;
    uint8_t parity = 9, data = 0, stop = 0;
    ComProcs.ComGetLine(port_, baud, parity, data, stop, true);
    EXPECT_EQ(baud, c.baud) << std::hex << int(c.lcr);
    EXPECT_EQ(parity, c.parity) << std::hex << int(c.lcr);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(stop, c.stop);
    EXPECT_EQ(port_->Baud, c.baud);
    EXPECT_EQ(Reg(kCom1, kLcr), c.lcr);   // DLAB closed again
  }
  // Without from-hardware the stored values come back.
  port_->Baud = 4800;
  int32_t baud = 0;
  uint8_t parity, data, stop;
  ComProcs.ComGetLine(port_, baud, parity, data, stop, false);
  EXPECT_EQ(baud, 4800);
}

TEST_F(UartTest, ModemLinesAndBreak) {
  Open();
  ComProcs.ComSetLine(port_, 0, 2, 7, 1);
  ComProcs.ComSendBreak(port_);
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(Reg(kCom1, kLcr), 0x1A);
  // The caller sees the break, not the NUL that shifted out under it.
  EXPECT_EQ(line_->TakeOutput(), std::string(pc::MemoryLine::kBreak) + pc::MemoryLine::kBreakEnd);
  EXPECT_TRUE(pc::InterruptsEnabled());

  ComProcs.ComSetModem(port_, true, false);
  EXPECT_EQ(Reg(kCom1, kMcr), 0x09);
  EXPECT_EQ(port_->ModemControl, 0x09);
  SetReg(kCom1, kMcr, 0x0A);
  bool dtr = true, rts = false;
  ComProcs.ComGetModem(port_, dtr, rts);
  EXPECT_FALSE(dtr);
  EXPECT_TRUE(rts);
  EXPECT_EQ(port_->ModemControl, 0x0A);
  EXPECT_TRUE(line_->HungUp());   // DTR dropped: the modem hangs up
}

TEST_F(UartTest, StatusFunctions) {
  Open();
  EXPECT_EQ(ComProcs.ComModemStatus(port_) & 0xB0, 0xB0);   // DCD, DSR, CTS of a connected line
  port_->LineStatus = 0x0E;
  EXPECT_EQ(ComProcs.ComLineStatus(port_), 0x60);
  EXPECT_EQ(port_->LineStatus, 0x60);
  EXPECT_TRUE(ComCarrier(port_));
  line_->Drop();
  Run();
  EXPECT_FALSE(ComCarrier(port_));
}

TEST_F(UartTest, ActivationUnmasksAndDeactivationMasks) {
  Open();
  EXPECT_FALSE(Masked(4));
  EXPECT_EQ(Reg(kCom1, kIer), 0x0D);
  EXPECT_EQ(Reg(kCom1, kMcr) & 0x08, 0x08);
  EXPECT_EQ(pc::GetIntVec(0x0C), IsrEntry[port_->IsrSlot]);
  ComProcs.ComDeactivate(port_, true);
  EXPECT_TRUE(Masked(4));
  EXPECT_EQ(Reg(kCom1, kIer), 0);
  EXPECT_EQ(Reg(kCom1, kMcr) & 0x08, 0);
  EXPECT_EQ(pc::GetIntVec(0x0C), uart::SavedVector(port_->SavedUart));
  ComProcs.ComActivate(port_, true);
  EXPECT_FALSE(Masked(4));
  EXPECT_EQ(pc::GetIntVec(0x0C), IsrEntry[port_->IsrSlot]);
}

TEST_F(UartTest, SaveUartAndRestoreUartThroughTheTable) {
  Open();
  UartState st;
  ComProcs.ComSaveUart(port_, st);
  EXPECT_EQ(st.Bytes[3], Reg(kCom1, kLcr));
  ComProcs.ComSetLine(port_, 1200, 1, 7, 2);
  ComProcs.ComRestoreUart(port_, st);
  EXPECT_EQ(Reg(kCom1, kLcr), st.Bytes[3]);
  EXPECT_EQ(Divisor(kCom1), 3);
  EXPECT_EQ(port_->LineStatus & 0x60, 0x60);
}

// A line that notes the board's time where a break begins and ends, and
// how long the board says it was held.
class BreakTimingLine : public pc::MemoryLine {
 public:
  void SendEvent(const pc::LineEvent& e) override {
    (e.kind == pc::LineEvent::kBreak ? began : ended) = pc::BoardNanos();
    if (e.kind == pc::LineEvent::kBreakEnd) held = e.heldNs;
    MemoryLine::SendEvent(e);
  }
  uint64_t began = 0, ended = 0, held = 0;
};

// One character on the line, from the frame alone (16 clocks of the
// 1.8432 MHz crystal a bit).
double CharNs(int32_t baud, double bits) { return bits * 16 * (115200 / baud) / 1843200.0 * 1e9; }

// The break lasts while the NUL shifts out under it: one character time,
// however slow the line, paced or not. No clock moves here but the I/O
// bus's: the status reads themselves are what lets the time pass.
TEST_F(UartTest, BreakLastsOneCharacterTime) {
  struct Case { int32_t baud; uint8_t parity, data, stop; double bits; bool paced; } cases[] = {
      {38400, 0, 8, 1, 10, true}, {300, 0, 8, 1, 10, true}, {110, 2, 8, 2, 12, true},
      {9600, 0, 8, 1, 10, false}, {300, 0, 8, 1, 10, false}, {110, 2, 8, 2, 12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << (c.paced ? " paced" : " unpaced"));
    auto owned = std::make_unique<BreakTimingLine>();
    BreakTimingLine* line = owned.get();
    line->SetPaced(c.paced);
    pc::WireComPort(0, std::move(owned), 38400);
    Open();
    ComProcs.ComSetLine(port_, c.baud, c.parity, c.data, c.stop);
    uint8_t lcr = Reg(kCom1, kLcr);
    ComProcs.ComSendBreak(port_);
    EXPECT_EQ(ComStatus, 0);
    EXPECT_EQ(Reg(kCom1, kLcr), lcr);
    EXPECT_EQ(line->TakeOutput(), std::string(pc::MemoryLine::kBreak) + pc::MemoryLine::kBreakEnd);
    EXPECT_NEAR(double(line->ended - line->began), CharNs(c.baud, c.bits), 100000.0);
    EXPECT_EQ(line->held, line->ended - line->began) << "the line is told how long it was held";
    ComProcs.ComClose(port_);
  }
}

// A transmitter that never empties (its connection takes nothing): the
// waits still end, after a few character times at the slowest speed the
// library sets, and the break still leaves LCR as it was.
TEST_F(UartTest, WaitsForADeadTransmitterEnd) {
  Open();
  line_->SetWriteRoom(0);
  SetReg(kCom1, kRbrThr, 'a');   // in the shift register, for ever
  SetReg(kCom1, kRbrThr, 'b');   // in the holding register: no THRE
  uint64_t before = pc::BoardNanos();
  EXPECT_FALSE(uart::WaitLsr(port_, kLsrThre));
  EXPECT_GE(double(pc::BoardNanos() - before), 4 * CharNs(110, 12));
  ComProcs.ComSendBreak(port_);
  EXPECT_EQ(ComStatus, 0);
  EXPECT_EQ(Reg(kCom1, kLcr), 0x03);
}

}  // namespace
