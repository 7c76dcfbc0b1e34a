// A UART port on the machine's UART model: COM1 wired to an in-memory
// line, the UART back-end installed, helpers to let the hardware run and
// to look at the chip's registers from outside the library.
#pragma once
#include <memory>
#include <string>

#include "comm/uart.h"
#include "comm_fixture.h"
#include "pc/board.h"
#include "pc/clock.h"
#include "pc/line.h"
#include "pc/serial.h"

// The suites name the UART's registers and bits as the chip does.
using namespace pc::uart_regs;

class UartTest : public CommTest {
 protected:
  static constexpr uint16_t kCom1 = 0x3F8;
  pc::MemoryLine* line_ = nullptr;   // COM1's caller
  ComPort* port_ = nullptr;

  // The host clock the UARTs count their character times on: it moves only
  // as the hardware runs (Run), so that no test depends on the machine's load.
  static inline uint64_t now = 1'000'000'000'000ull;
  static uint64_t Now() { return now; }

  void SetUp() override {
    pc::SetHostClock(Now);
    CommTest::SetUp();
    pc::SetUartType(pc::UartType::U16550A);
    line_ = Wire(0);
    InstallUartProcs();
  }
  void TearDown() override {
    CommTest::TearDown();
    for (int i = 0; i < 8; ++i) pc::UnwireComPort(i);
    pc::SetUartType(pc::UartType::U16550A);
    pc::EnableInterrupts();
    pc::SetHostClock(nullptr);
  }
  static pc::MemoryLine* Wire(int index, uint32_t baud = 38400) {
    auto line = std::make_unique<pc::MemoryLine>();
    pc::MemoryLine* raw = line.get();
    pc::WireComPort(index, std::move(line), baud);
    return raw;
  }
  void Open(uint16_t inSize = 2048, uint16_t outSize = 2078, uint8_t index = 0) {
    ComProcs.ComOpen(port_, index, inSize, outSize);
    ASSERT_EQ(ComStatus, 0);
    ASSERT_NE(port_, nullptr);
  }
  // Lets the hardware run: each step is a quarter of a character time of
  // COM1's line, in which bytes move and interrupts are delivered.
  static void Run(int steps = 200) {
    for (int i = 0; i < steps; ++i) {
      if (pc::ComWire* w = pc::BoardPort(0)) now += pc::UartCharNs(w->uart) / 4 + 1;
      pc::ServiceInterrupts();
    }
  }
  void Arrive(const std::string& bytes) {
    line_->Push(bytes);
    Run(40 * int(bytes.size()) + 100);
  }
  static uint8_t Reg(uint16_t base, uint16_t reg) { return pc::InPort(base + reg); }
  static void SetReg(uint16_t base, uint16_t reg, uint8_t v) { pc::OutPort(base + reg, v); }
  static uint16_t Divisor(uint16_t base) {
    uint8_t lcr = Reg(base, kLcr);
    SetReg(base, kLcr, lcr | 0x80);
    uint16_t d = uint16_t(Reg(base, kRbrThr) | Reg(base, kIer) << 8);
    SetReg(base, kLcr, lcr);
    return d;
  }
  static void SetDivisor(uint16_t base, uint16_t d) {
    uint8_t lcr = Reg(base, kLcr);
    SetReg(base, kLcr, lcr | 0x80);
    SetReg(base, kRbrThr, d & 0xFF);
    SetReg(base, kIer, d >> 8);
    SetReg(base, kLcr, lcr);
  }
  static bool Masked(uint8_t irq) {
    return irq < 8 ? (Reg(0, 0x21) >> irq) & 1 : (Reg(0, 0xA1) >> (irq - 8)) & 1;
  }
};
