// The machine's 8259s and UART are edge-triggered as a PC's are: a UART
// interrupt handler that leaves a cause pending, or forgets an end of
// interrupt, loses the port. Remote sessions through the UART back-end,
// with the library's own handler and with broken copies of it put in its
// vector after the open: the caller types while the program writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "comm/uart.h"
#include "door/session.h"
#include "harness.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/line.h"
#include "pc/serial.h"

namespace {

using namespace pc::uart_regs;

void EndOfInterrupt(ComPort* p, bool slave, bool master) {
  if (slave && (p->Options & opSlavePic)) pc::OutPort(kPicSlaveCmd, kPicEoi);
  if (master) pc::OutPort(kPicMasterCmd, kPicEoi);
}

void Rearm(ComPort* p) {
  uint8_t ier = pc::InPort(p->BaseAddr + kIer);
  pc::OutPort(p->BaseAddr + kIer, 0);
  pc::OutPort(p->BaseAddr + kIer, ier);
}

void ServeAll(ComPort* p) {
  for (uint8_t iir = pc::InPort(p->BaseAddr + kIirFcr); !(iir & 0x01);
       iir = pc::InPort(p->BaseAddr + kIirFcr))
    uart::ServeCause(p, iir);
}

// One cause per entry and no re-arm: a second cause pending at the end
// keeps the UART's output high, and no new edge ever comes.
void SingleCauseHandler() {
  ComPort* p = Port;
  uint8_t iir = pc::InPort(p->BaseAddr + kIirFcr);
  if (!(iir & 0x01)) uart::ServeCause(p, iir);
  EndOfInterrupt(p, true, true);
}

// Every cause and the re-arm, but the end of interrupt goes to one
// controller only: the other keeps the level in service.
void NoSlaveEoiHandler() {
  ServeAll(Port);
  EndOfInterrupt(Port, false, true);
  Rearm(Port);
}

void NoMasterEoiHandler() {
  ServeAll(Port);
  EndOfInterrupt(Port, true, false);
  Rearm(Port);
}

struct Variant {
  const char* name;
  pc::IsrProc handler;   // nil: the library's own
  int irq;
};

const Variant kVariants[] = {
    {"own handler on IRQ 4", nullptr, 4},
    {"own handler on IRQ 10", nullptr, 10},
    {"own handler on IRQ 2, which comes in as IRQ 9", nullptr, 2},
    {"one cause per entry, no re-arm", SingleCauseHandler, 4},
    {"no EOI to the second controller", NoSlaveEoiHandler, 10},
    {"no EOI to the first controller, IRQ 4", NoMasterEoiHandler, 4},
    {"no EOI to the first controller, IRQ 10", NoMasterEoiHandler, 10},
};

void TakeKeys(std::string& got) {
  while (ComProcs.ComCharReady(Port)) {
    char c;
    ComProcs.ComGetChar(Port, c);
    got += c;
  }
}

// The caller types a key before each line the program writes, and the
// program takes what has come after each; then both sides are compared.
// On the paced line the transmitter empties while characters come in, so
// the handler often finds both causes at once.
void HandlerSession() {
  const Variant& v = kVariants[std::atoi(std::getenv("DOOR_HANDLER"))];
  auto owned = std::make_unique<pc::MemoryLine>();
  pc::MemoryLine* line = owned.get();
  line->SetPaced(true);   // characters both ways at the line's rate, as a modem's
  pc::WireComPort(0, std::move(owned), 38400, v.irq);
  if (v.irq != 4) uart::ComSetResources(0, 0, uint8_t(v.irq), 0);
  DriverStart();
  if (v.handler) pc::SetIntVec(Port->Vector, pc::CodeAddress(v.handler));
  pc::Delay(300);
  line->TakeOutput();   // the start-up box
  const std::string keys = "the caller types this";
  std::string got, expect;
  for (size_t i = 0; i < keys.size(); ++i) {
    line->Push(keys.substr(i, 1));
    std::string text = "line " + std::to_string(i) + " of what the caller reads\r\n";
    WriteText(text);
    expect += text;
    TakeKeys(got);
  }
  for (int i = 0; i < 50 && got.size() < keys.size(); ++i) {
    pc::Delay(20);
    TakeKeys(got);
  }
  std::string out = line->TakeOutput();
  for (int i = 0; i < 200 && out.size() < expect.size(); ++i) {
    pc::Delay(20);
    out += line->TakeOutput();
  }
  harness::Report("keys " + got);
  harness::Report(out == expect ? "output whole" : "output cut at " + std::to_string(out.size()));
  DriverShutdown();
}
harness::Scenario s("handler_session", HandlerSession);

TEST(InterruptHandlerTest, BrokenHandlersLoseTheSessionTheOwnOneDoesNot) {
  for (size_t n = 0; n < std::size(kVariants); ++n) {
    const Variant& v = kVariants[n];
    SCOPED_TRACE(v.name);
    const std::string whole = "keys the caller types this\noutput whole\n";
    // A broken handler loses the port when a second cause is pending as it
    // leaves, which depends on how the host schedules the two sides: on a
    // busy host a session can miss that moment, so a broken handler gets
    // up to twenty sessions to lose one (a host that lets one carry whole
    // does so about half the time; the loop ends at the first loss). The
    // library's own handler must carry its one session whole.
    int tries = v.handler ? 20 : 1;
    bool lost = false;
    for (int t = 0; t < tries && !lost; ++t) {
      harness::Host h;
      auto lines = harness::StandardDropLines();
      lines[8] = "1";   // COM1
      h.Drop("1", lines);
      auto r = h.Run("handler_session", "1", "", {{"DOOR_HANDLER", std::to_string(n)}});
      EXPECT_EQ(r.exitCode, 0);
      lost = h.Result() != whole;
      if (!v.handler) {
        EXPECT_EQ(h.Result(), whole);
      }
    }
    if (v.handler) {
      EXPECT_TRUE(lost) << "the broken handler carried " << tries << " sessions whole";
    }
  }
}

}  // namespace
