// COM1 wired to an in-memory line, for the tests of the serial hardware.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "pc/cpu.h"
#include "pc/internal.h"
#include "pc/pic.h"
#include "pc/serial.h"

class ComFixture : public ::testing::Test {
 protected:
  static constexpr uint16_t kBase = 0x3F8;   // COM1, IRQ 4

  void Wire(pc::UartType type = pc::UartType::U16550A, uint32_t baud = 38400) {
    auto l = std::make_unique<pc::MemoryLine>();
    line = l.get();
    pc::SetUartType(type);
    pc::WireComPort(0, std::move(l), baud);
    pc::SetUartType(pc::UartType::U16550A);
  }
  void SetUp() override {
    pc::PicReset();
    pc::EnableInterrupts();
    Wire();
  }
  void TearDown() override {
    pc::UnwireComPort(0);
    pc::PicReset();
    pc::EnableInterrupts();
  }

  uint8_t In(int reg) { return pc::InPort(kBase + reg); }
  void Out(int reg, uint8_t v) { pc::OutPort(kBase + reg, v); }
  // One pass of the machine's polling: bytes move between the line and the
  // UART, then interrupts are delivered.
  void Step() {
    pc::SerialPoll();
    pc::ServiceInterrupts();
  }
  // Reads whatever the receiver holds, as long as data is ready.
  std::string Drain() {
    std::string s;
    for (int i = 0; i < 1000 && (In(5) & 0x01); ++i) s += char(In(0));
    return s;
  }

  pc::MemoryLine* line = nullptr;
};
