// UART open and close, their limits, the standard resources and the
// COM3/COM4 choice.
#include "uart_fixture.h"

namespace {

// The address vector 0Ch holds before an open: 0E000h + 0Ch * 8 = 0E060h in segment 0F000h.
// Finding it again shows that a close or a refused open left the vector as it was.
const pc::FarPtr kBiosVector0C = pc::MakeFar(0xF000, 0xE000 + 0x0C * 8);

// A refused open or a close holds nothing of COM1 any more: no pointer, no
// table entry, no interrupt entry point, no memory.
void ExpectNothingHeld(const ComPort* port, uint32_t memBefore) {
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortTable[1], nullptr);
  EXPECT_FALSE(IsrSlotUsed[1]);
  EXPECT_EQ(pc::MemInUse(), memBefore);
}

TEST_F(UartTest, OpenSetsUpTheRecordAndActivatesThePort) {
  // The open reads its line from the chip. 1Ah is 7 data bits (bits 1-0 are 10), parity on (bit 3)
  // and even (bit 4); divisor 12 gives 115200 / 12 = 9600 baud.
  SetReg(kCom1, kLcr, 0x1A);
  SetDivisor(kCom1, 12);
  Open(2048, 2078);
  EXPECT_EQ(port_->BaseAddr, kCom1);
  EXPECT_EQ(port_->Vector, 0x0C);
  EXPECT_EQ(port_->Irq, 4);
  EXPECT_EQ(port_->ComIndex, 0);
  EXPECT_EQ(port_->TableSlot, 1);
  EXPECT_EQ(port_->IsrSlot, 1);
  EXPECT_EQ(PortTable[1], port_);
  EXPECT_TRUE(IsrSlotUsed[1]);
  EXPECT_EQ(port_->Options, 0x0077);
  EXPECT_EQ(port_->IsUart, 1);
  EXPECT_EQ(port_->Baud, 9600);
  EXPECT_EQ(port_->Parity, 2);
  EXPECT_EQ(port_->DataBits, 7);
  EXPECT_EQ(port_->LineControl, 0);
  EXPECT_EQ(port_->InBufSize, 2048);
  EXPECT_EQ(port_->OutBufSize, 2078);
  EXPECT_EQ(port_->InEnd - port_->InBuf, 2048);
  EXPECT_EQ(port_->XonChar, 0x11);
  EXPECT_EQ(port_->XoffChar, 0x13);
  EXPECT_EQ(port_->TxIdle, 1);
  EXPECT_EQ(port_->TxBuffered, 1);
  // Receive (01h), line status (04h) and modem status (08h) interrupts are on; transmit (02h)
  // stays off while there is nothing to send.
  EXPECT_EQ(port_->IerShadow, 0x0D);
  EXPECT_EQ(port_->ModemControl, 0x0B);   // DTR and RTS as found, OUT2
  EXPECT_EQ(port_->CloseProc, uart::ComClose);
  EXPECT_EQ(uart::SavedVector(port_->SavedUart), kBiosVector0C);
  EXPECT_EQ(pc::GetIntVec(0x0C), IsrEntry[1]);
  EXPECT_FALSE(Masked(4));
}

TEST_F(UartTest, OpenRefusesBadSizesAndIndexWithoutLeavingMemory) {
  // The sizes lie one outside the limits, 10 and 65521. Index 8 is past the last port, 7, and
  // index 1 is in range but has no UART wired, hence its own status.
  struct Case { uint16_t in, out; uint8_t index; uint16_t status; } cases[] = {
      {9, 100, 0, 8901}, {100, 9, 0, 8901}, {65522, 100, 0, 8901}, {100, 65522, 0, 8901},
      {100, 100, 8, 8901}, {100, 100, 1, 8906}};
  for (auto c : cases) {
    uint32_t before = pc::MemInUse();
    // Starting from a pointer that is not nil proves that the refused open itself set it to nil.
    ComPort sentinel{};
    port_ = &sentinel;
    ComProcs.ComOpen(port_, c.index, c.in, c.out);
    EXPECT_EQ(ComStatus, c.status) << c.in << " " << c.out << " " << int(c.index);
    ExpectNothingHeld(port_, before);
  }
  EXPECT_EQ(pc::GetIntVec(0x0C), kBiosVector0C);
  EXPECT_TRUE(Masked(4));
  for (uint16_t size : {10, 65521}) {
    Open(size, size);
    ComProcs.ComClose(port_);
  }
}

TEST_F(UartTest, OpenOutOfMemoryAtEachAllocation) {
  uint32_t base = pc::MemInUse();
  // Each room stops the open one allocation later: 10 bytes cannot hold the record, the record
  // plus 50 cannot hold a 100-byte buffer, and plus 150 holds one buffer but not both. What was
  // already taken must be given back.
  for (uint32_t room : {10u, uint32_t(sizeof(ComPort)) + 50, uint32_t(sizeof(ComPort)) + 150}) {
    pc::SetHeapLimit(base + room);
    ComProcs.ComOpen(port_, 0, 100, 100);
    EXPECT_EQ(ComStatus, 8) << room;
    EXPECT_EQ(port_, nullptr);
    EXPECT_EQ(pc::MemInUse(), base);
  }
}

TEST_F(UartTest, OpenRefusedWhenTheTableOrTheEntryPointsAreFull) {
  // 36 table entries taken.
  ComPort dummy{};
  for (int i = 1; i <= PortTableSize; ++i) PortTable[i] = &dummy;
  uint32_t before = pc::MemInUse();
  ComProcs.ComOpen(port_, 0, 100, 100);
  EXPECT_EQ(ComStatus, 2900);
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(pc::MemInUse(), before);
  for (int i = 1; i <= PortTableSize; ++i) PortTable[i] = nullptr;

  // Eight UART ports open use every entry point.
  for (int i = 1; i < 8; ++i) Wire(i);
  ComPort* ports[8] = {};
  for (uint8_t i = 0; i < 8; ++i) {
    ComProcs.ComOpen(ports[i], i, 100, 100);
    ASSERT_EQ(ComStatus, 0) << int(i);
    EXPECT_EQ(ports[i]->IsrSlot, i + 1);
  }
  before = pc::MemInUse();
  // A ninth port: the table still has room, 8 of its 36 entries being used, so this refusal comes
  // from the entry points.
  ComProcs.ComOpen(port_, 0, 100, 100);
  EXPECT_EQ(ComStatus, 2900);
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(pc::MemInUse(), before);
  ComProcs.ComClose(ports[3]);
  Open(100, 100, 3);
  EXPECT_EQ(port_->IsrSlot, 4);
  EXPECT_EQ(port_->TableSlot, 4);
  // Ports sharing a vector give it back in the reverse order of opening.
  ComProcs.ComClose(port_);
  // Index 2 shares vector 0Ch with index 0 and saved index 0's entry point when it opened. If it
  // closed last, that entry point would stay in the vector instead of the BIOS address.
  for (int i = 7; i >= 0; --i) ComProcs.ComClose(ports[i]);
  EXPECT_EQ(pc::GetIntVec(0x0C), kBiosVector0C);
}

TEST_F(UartTest, CloseRestoresTheUartAndVectorAndLeavesTheIrqMasked) {
  SetReg(kCom1, kLcr, 0x1A);
  SetDivisor(kCom1, 6);
  SetReg(kCom1, kMcr, 0x03);
  // Written, this register turns the FIFOs on (bit 0). Read after the close it is the interrupt
  // identification, whose top two bits are both set while the FIFOs are on.
  SetReg(kCom1, kIirFcr, 0x81);
  uint32_t before = pc::MemInUse();
  Open();
  ComProcs.ComSetLine(port_, 2400, 0, 8, 1);
  ComProcs.ComClose(port_);
  EXPECT_EQ(ComStatus, 0);
  ExpectNothingHeld(port_, before);
  EXPECT_EQ(Reg(kCom1, kLcr), 0x1A);
  EXPECT_EQ(Divisor(kCom1), 6);
  EXPECT_EQ(Reg(kCom1, kIirFcr) & 0xC0, 0xC0);
  EXPECT_EQ(Reg(kCom1, kMcr), 0);   // 0020h drops every line last
  EXPECT_EQ(Reg(kCom1, kIer), 0);
  EXPECT_EQ(pc::GetIntVec(0x0C), kBiosVector0C);
  EXPECT_TRUE(Masked(4));

  ComStatus = 99;
  ComProcs.ComClose(port_);   // the second close finds nil
  EXPECT_EQ(ComStatus, 0);
}

TEST_F(UartTest, CloseWithoutRestoreKeepsTheLineAndTurnsOut2Off) {
  SetReg(kCom1, kMcr, 0x03);
  Open();
  ComClearOptions(port_, opRestoreUart | opDropModemLines);
  ComProcs.ComSetLine(port_, 2400, 0, 8, 1);
  ComProcs.ComClose(port_);
  EXPECT_EQ(Divisor(kCom1), 48);
  // The open had made it 0Bh; the close takes off OUT2 (08h) alone and leaves DTR and RTS, 03h.
  EXPECT_EQ(Reg(kCom1, kMcr), 0x03);
  EXPECT_EQ(pc::GetIntVec(0x0C), kBiosVector0C);
}

TEST_F(UartTest, DeactivateMasksASharedIrq) {
  Wire(2);   // COM3 on an AT: 3E8h, IRQ 4 like COM1
  Open();
  ComPort* com3 = nullptr;
  ComProcs.ComOpen(com3, 2, 100, 100);
  ASSERT_EQ(ComStatus, 0);
  EXPECT_EQ(com3->BaseAddr, 0x3E8);
  EXPECT_EQ(com3->Irq, 4);
  ComProcs.ComClose(com3);
  EXPECT_TRUE(Masked(4));
}

TEST_F(UartTest, OpenWithLine) {
  uint32_t before = pc::MemInUse();
  // 115201 is one over the UART's highest rate, 115200. The line is refused and the open has to be
  // undone, vector included.
  ComProcs.ComOpenWithLine(port_, 0, 115201, 0, 8, 1, 100, 100, 0x0077);
  EXPECT_EQ(ComStatus, 18903);
  ExpectNothingHeld(port_, before);
  EXPECT_EQ(pc::GetIntVec(0x0C), kBiosVector0C);

  // The two option words differ in 40h alone. With it the open raises DTR and RTS beside OUT2
  // (0Bh); without it only OUT2 is on (08h).
  struct Case { uint16_t options; uint8_t mcr; } cases[] = {{0x0077, 0x0B}, {0x0037, 0x08}};
  for (auto c : cases) {
    ComProcs.ComOpenWithLine(port_, 0, 19200, 2, 7, 1, 100, 100, c.options);
    ASSERT_EQ(ComStatus, 0);
    EXPECT_EQ(port_->Options, c.options);
    EXPECT_EQ(Divisor(kCom1), 6);
    EXPECT_EQ(Reg(kCom1, kLcr), 0x1A);
    EXPECT_EQ(Reg(kCom1, kMcr), c.mcr);
    ComClearOptions(port_, opDropModemLines);
    ComProcs.ComClose(port_);
  }
}

TEST_F(UartTest, SetResources) {
  // An IRQ or vector of 0 is worked out from the other. IRQ 5 gives 08h + 5 = 0Dh, IRQ 10 gives
  // 70h + (10 - 8) = 72h, and vectors 72h and 0Fh lead back to 10 and 7. Given both, 9 and 50h are
  // kept. Alone, 50h and 07h belong to no IRQ and are refused, as is IRQ 16, and the defaults 4
  // and 0Ch stay.
  struct Case { uint8_t index; uint8_t irq, vector; uint8_t wantIrq, wantVector; uint16_t status; } cases[] = {
      {2, 5, 0, 5, 0x0D, 0},      {0, 10, 0, 10, 0x72, 0},     {0, 0, 0x72, 10, 0x72, 0},
      {1, 0, 0x0F, 7, 0x0F, 0},   {1, 9, 0x50, 9, 0x50, 0},    {8, 5, 0, 0, 0, 8901},
      {0, 16, 0, 4, 0x0C, 8901},  {0, 0, 0x50, 4, 0x0C, 8901}, {0, 0, 0x07, 4, 0x0C, 8901}};
  for (auto c : cases) {
    ComResetSettings();
    ComProcs.ComSetResources(c.index, 0, c.irq, c.vector);
    EXPECT_EQ(ComStatus, c.status) << int(c.index) << " " << int(c.irq) << " " << int(c.vector);
    // Index 8 has no entry in the tables, so only its status can be checked.
    if (c.index > 7) continue;
    EXPECT_EQ(StdIrq[c.index], c.wantIrq) << int(c.irq) << " " << int(c.vector);
    EXPECT_EQ(StdVector[c.index], c.wantVector) << int(c.irq) << " " << int(c.vector);
  }
  ComResetSettings();
  ComProcs.ComSetResources(1, 0x2E8, 0, 0);
  EXPECT_EQ(StdBaseAddr[1], 0x2E8);
  EXPECT_EQ(Com34Mode, 2);
  ComProcs.ComSetResources(3, 0x4000, 0, 0);
  EXPECT_EQ(Com34Mode, 3);
}

TEST_F(UartTest, Com3AddressesFollowTheModeAndSetResources) {
  EXPECT_FALSE(IsPs2Machine());   // the machine is an AT
  Wire(2);
  struct Case { uint8_t mode; uint16_t base; } cases[] = {{2, 0x3E8}, {1, 0x3E8}, {0, 0x3220}};
  for (auto c : cases) {
    Com34Mode = c.mode;
    ComProcs.ComOpen(port_, 2, 100, 100);
    EXPECT_EQ(StdBaseAddr[2], c.base);
    if (c.base == 0x3220) {
      EXPECT_EQ(ComStatus, 8906);   // no UART at the PS/2 address here
      EXPECT_EQ(StdIrq[2], 3);
      continue;
    }
    ASSERT_EQ(ComStatus, 0);
    EXPECT_EQ(port_->BaseAddr, c.base);
    ComProcs.ComClose(port_);
  }
  // After ComSetResources the open keeps the values it was given.
  ComProcs.ComSetResources(2, 0x3E8, 4, 0);
  // The loop left the mode at 0, which alone would give 3220h; the open at 3E8h succeeds because
  // ComSetResources has put that choice aside.
  ComProcs.ComOpen(port_, 2, 100, 100);
  ASSERT_EQ(ComStatus, 0);
  EXPECT_EQ(port_->BaseAddr, 0x3E8);
  EXPECT_EQ(port_->Vector, 0x0C);
}

TEST_F(UartTest, Ps2TestAsksTheSystemConfiguration) {
  // The scripted BIOS answers with a table whose bytes all read 0 (model 0:
  // a PS/2), with no table, or with the carry set (no such function).
  struct Case { bool carry; uint16_t es, bx; bool ps2; } cases[] = {
      {false, 0, 0, false}, {true, 0xE000, 0x0010, false}, {false, 0xE000, 0x0010, true}};
  // The handler outlives the loop (the open below asks again), so what it
  // answers lives in the test's own frame.
  uint8_t askedAh = 0;
  Case answer{};
  pc::SetSoftIntHandler(0x15, [&](pc::Registers& r) {
    askedAh = r.ah();
    r.es = answer.es;
    r.bx = answer.bx;
    r.flags = answer.carry ? pc::kCarryFlag : 0;
  });
  for (const Case& c : cases) {
    answer = c;
    askedAh = 0;
    EXPECT_EQ(IsPs2Machine(), c.ps2) << c.carry << " " << c.es;
    EXPECT_EQ(askedAh, 0xC0);
  }
  Com34Mode = 2;   // the last answer stands: a PS/2
  ComProcs.ComOpen(port_, 3, 100, 100);   // COM4 on a PS/2: 3228h, IRQ 3
  EXPECT_EQ(StdBaseAddr[3], 0x3228);
  EXPECT_EQ(StdIrq[3], 3);
  // The handler refers to askedAh and answer, which end with this test, so it must be taken out
  // before the return.
  pc::SetSoftIntHandler(0x15, nullptr);
}

TEST_F(UartTest, SlaveIrqSetsTheOptionAndOpensTheCascade) {
  ComProcs.ComSetResources(0, 0, 10, 0);
  Open();
  EXPECT_EQ(port_->Irq, 10);
  EXPECT_TRUE(ComOptionsSet(port_, opSlavePic));
  EXPECT_FALSE(Masked(10));
  EXPECT_FALSE(Masked(2));
  EXPECT_EQ(pc::GetIntVec(0x72), IsrEntry[1]);
  // opSlavePic survives a clear of every bit, because it follows from the IRQ in use and not from
  // the caller's choice.
  ComClearOptions(port_, 0xFFFF);
  EXPECT_EQ(port_->Options, opSlavePic);
  ComProcs.ComClose(port_);
  EXPECT_TRUE(Masked(10));
  EXPECT_FALSE(Masked(2));   // the cascade line stays open
}

TEST_F(UartTest, ExitProcedureClosesAUartPort) {
  Open();
  ComCloseAllPorts();
  EXPECT_EQ(PortTable[1], nullptr);
  EXPECT_EQ(pc::GetIntVec(0x0C), kBiosVector0C);
  EXPECT_TRUE(Masked(4));
}

}  // namespace
