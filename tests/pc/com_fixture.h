// COM1 wired to an in-memory line, for the tests of the serial hardware.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/runtime_machine.h"
#include "pc/pic.h"
#include "pc/serial.h"

class ComFixture : public ::testing::Test {
 protected:
  static constexpr uint16_t kBase = 0x3F8;   // COM1, IRQ 4

  void Wire(pc::UartType type = pc::UartType::U16550A, uint32_t baud = 38400,
            bool paced = false, bool flowControl = true) {
    auto l = std::make_unique<pc::MemoryLine>();
    l->SetPaced(paced);
    l->SetFlowControl(flowControl);
    line = l.get();
    pc::SetUartType(type);
    pc::WireComPort(0, std::move(l), baud);
    pc::SetUartType(pc::UartType::U16550A);
  }
  // The host clock the UART counts its character times on, moved by the
  // test alone: character times pass only when the test says so.
  static inline uint64_t now = 1'000'000'000'000ull;
  static uint64_t Now() { return now; }

  void SetUp() override {
    pc::SetHostClock(Now);
    pc::MachineReset();
    Wire();
  }
  void TearDown() override {
    pc::MachineReset();
    pc::SetHostClock(nullptr);
  }

  uint8_t In(int reg) { return pc::InPort(kBase + reg); }
  void Out(int reg, uint8_t v) { pc::OutPort(kBase + reg, v); }
  // One pass of the machine's polling: bytes move between the line and the
  // UART, then interrupts are delivered.
  void Step() {
    pc::SerialPoll();
    pc::ServiceInterrupts();
  }
  // Character times of COM1's line pass (a nanosecond more), with a step of
  // the machine after each; Later: all in one, then a single step.
  void Pass(double chars = 1) {
    for (; chars > 1; chars -= 1) Later(1);
    Later(chars);
  }
  void Later(double chars) {
    now += uint64_t(chars * double(pc::UartCharNs(pc::BoardPort(0)->uart))) + 1;
    Step();
  }
  // Reads what the receiver holds and what the line brings in up to
  // count characters, one character time at a time.
  std::string Drain(int count = 1) {
    std::string s;
    for (int i = 0; i < 4 * count + 4 && int(s.size()) < count; ++i) {
      while (In(5) & 0x01) s += char(In(0));
      if (int(s.size()) < count) Pass();
    }
    return s;
  }

  pc::MemoryLine* line = nullptr;
};
