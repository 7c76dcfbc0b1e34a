// The board's hot path: every register access of the program and every
// pass over the lines comes through here, so each step is kept to what it
// must do. The board's time is read from the host clock only where
// something depends on it, the port last used is looked at first, the
// steps count down to the next look at the lines, and the rare work sits
// out of line so that the common access stays small.
#include "pc/board_state.h"
#include "pc/clock.h"
#include "pc/line_fd.h"
#include "pc/machine.h"
#include "pc/serial.h"
#include "pc/wait.h"

namespace pc {
namespace {

constexpr Board& board = theMachine.board;

void BusCycle() { board.now += board.busCycleNs; }

// The board's time for one pass over the ports: the host clock is read
// once, and only if something in the pass depends on the time (a paced or
// counting UART, a received character), as a clock read costs more than
// the rest of a pass.
class PassClock {
 public:
  uint64_t Now() {
    if (!read_) BoardClock();
    read_ = true;
    return board.now;
  }

 private:
  bool read_ = false;
};

// The wired port a register access is for, or nil.
[[gnu::noinline]] ComWire* Find(uint16_t port) {
  for (int i = 0; i < board.wiredCount; ++i)
    if (uint16_t(port - board.wired[i]->base) < 8) return board.lastWire = board.wired[i];
  return nullptr;
}

inline ComWire* At(uint16_t port) {
  ComWire* w = board.lastWire;
  if (w && uint16_t(port - w->base) < 8) return w;
  return Find(port);
}

// Port accesses between looks at the lines when nothing has changed.
constexpr int kQuietSteps = 64;

uint32_t StepNow() { return board.stepsBefore + uint32_t(board.stepsArmed - board.steps); }

void ArmSteps(int steps) {
  board.stepsBefore = StepNow();
  board.steps = board.stepsArmed = steps;
}

// A hang-up ends what the caller sent: bytes still queued in the line
// never reach the UART, as a modem passes nothing on once its carrier is
// gone.
void DropLineInput(ComWire& w) {
  uint8_t buf[256];
  LineEvent e;
  while (w.line->TakeEvent(e) || w.line->Read(buf, sizeof buf) > 0) {
  }
}

// The modem's inputs: a device's own lines (tty:), else CTS, DSR and DCD
// following the carrier.
void CheckCarrier(ComWire& w) {
  bool c = w.line->Connected();
  int dev = w.line->ModemInputs();
  if (c == w.carrier && dev == w.modemInputs) return;
  if (c != w.carrier) {
    BoardNoteArrival();   // the program has to see it
    WaitNoteChange();
  }
  if (w.carrier && !c) DropLineInput(w);
  w.carrier = c;
  w.modemInputs = dev;
  UartSetLineInputs(w.uart, dev >= 0 ? uint8_t(dev) : CarrierLevels(c));
}

// Steps of the hardware (port accesses, interrupt looks) an unpaced
// transmitter's newest character is held back for at least: long enough
// for the serial library's break (a NUL, a look at LSR, the break bit),
// far shorter than any character time.
constexpr int kHoldSteps = 4;

// Received characters come in no faster than the line could carry them,
// and only while RTS asks for them (the modem's hardware flow control);
// on a line without flow control whatever RTS says, and on into a full
// receiver, which loses them (overrun).
// A break from the caller takes a character's place: a NUL with BI.
void Receive(ComWire& w, PassClock& clock) {
  Uart& u = w.uart;
  if (!(u.mcr & kMcrRts) && !u.overruns) return;
  // A quiet line lets its next key in whatever the time.
  int want = UartRxWanted(u, u.rxPace.idle ? board.now : clock.Now());
  if (want <= 0) {
    // Nothing behind the last character: the next key finds the line quiet.
    if (!w.line->InputWaiting()) UartRxQuiet(u);
    return;
  }
  LineEvent e;
  while (w.line->TakeEvent(e)) {
    if (e.kind != LineEvent::kBreak) continue;   // a window size or terminal type: no register
    BoardNoteArrival();
    WaitNoteChange();
    UartReceiveBreak(u, clock.Now());
    return;
  }
  uint8_t buf[kUartRxBurst];
  int n = w.line->Read(buf, want);
  if (n < want) UartRxQuiet(u);
  if (n <= 0) return;
  BoardNoteArrival();
  WaitNoteChange();
  uint64_t now = clock.Now();
  for (int i = 0; i < n; ++i) UartReceive(u, buf[i], now);
}

// The next look at the lines is due.
[[gnu::noinline]] void BoardDue() {
  ArmSteps(kQuietSteps);   // a change found by this look sets it to the next step again
  BoardTransfer();
}

// A read of the receiver restarts the time-out: it needs the time now.
[[gnu::noinline]] uint8_t ReadReceiver(ComWire& w) {
  BoardClock();
  uint8_t value = UartRead(w.uart, kRbrThr, board.now);
  BoardNoteChange();   // room for the next received byte
  return value;
}

// A status read sees the UART as it is at the read's machine time, not as
// of the last look at the lines: what its timed transmitter finished since
// (a paced character, one in loop-back or under a break) is done first.
// A program polling LSR then sees TEMT within a bus cycle of its time.
[[gnu::noinline]] void CatchUp(ComWire& w) {
  if (UartCounting(w.uart)) UartAdvance(w.uart, board.now);
  if (w.uart.tsrFull) Transmit(w, board.now, false);
}

// Only a timed transmitter can fall behind, so an unpaced port's status
// read (the serial library's, for every character) asks nothing more.
inline bool Behind(const Uart& u) {
  if (!UartTxTimed(u)) return false;
  uint64_t due = UartNextDueNs(u);
  return due && due <= board.now;
}

// A character for the transmitter, which goes on to the line as it leaves
// the shift register. It needs the time now only when the chip times its
// characters.
[[gnu::noinline]] void WriteTransmitter(ComWire& w, uint8_t value) {
  if (UartTxTimed(w.uart)) BoardClock();
  UartWriteThr(w.uart, value, board.now);
  Transmit(w, board.now, false);
}

// The writes that change the line or the FIFOs: FCR, LCR and MCR. Out of
// line, so that the register write the serial library makes for every
// character stays small.
[[gnu::noinline]] void WriteMoving(ComWire& w, int reg, uint8_t value) {
  bool dtrWas = w.uart.mcr & kMcrDtr, breakWas = UartBreakOn(w.uart);
  // LCR's and MCR's writes need the time now; FCR and the others skip the
  // host clock read.
  if (reg == kLcr || reg == kMcr) BoardClock();
  UartWrite(w.uart, reg, value, board.now);
  if (UartBreakOn(w.uart) != breakWas) {   // a break begins or ends on the line
    LineEvent e;
    e.kind = breakWas ? LineEvent::kBreakEnd : LineEvent::kBreak;
    if (breakWas) e.heldNs = board.now - w.breakSince;
    else w.breakSince = board.now;
    w.line->SendEvent(e);
  }
  if (reg == kLcr) PassFrame(w);
  if (reg == kMcr) w.line->SetModemOutputs(w.uart.mcr & kMcrDtr, w.uart.mcr & kMcrRts);
  if (reg == kMcr && dtrWas && !(w.uart.mcr & kMcrDtr)) {
    FinishTransmitter(w, board.now);   // the characters the UART holds still go
    w.line->Hangup();                  // then the modem hangs up, as DTR dropped
    CheckCarrier(w);
  }
  if (reg == kIirFcr || reg == kMcr) BoardNoteChange();   // the receiver may have grown or emptied
}

}  // namespace

uint64_t BoardClock() {
  uint64_t host = HostNanos();
  if (host > board.now) board.now = host;
  return board.now;
}

// An unpaced transmitter holds its newest character back until the
// program writes the next, it waits, or a look at the lines finds it held
// for kHoldSteps: a break set meanwhile swallows it, as the line would.
void Transmit(ComWire& w, uint64_t now, bool release) {
  Uart& u = w.uart;
  bool sent = false;
  while (UartTxReady(u, now)) {
    if (!u.paced && !release && u.tx.Empty()) {
      if (!w.holding) w.heldAt = StepNow();
      w.holding = true;
      break;
    }
    uint8_t b = UartTxByte(u);
    w.refused = w.line->Write(&b, 1) != 1;
    if (w.refused) break;
    UartTxTaken(u, now);
    sent = true;
  }
  if (!u.tsrFull) w.holding = w.refused = false;
  if (sent) WaitNoteChange();
}

void FinishTransmitter(ComWire& w, uint64_t now) {
  bool paced = w.uart.paced;
  w.uart.paced = false;
  Transmit(w, now, true);
  w.uart.paced = paced;
}

void BoardStep() {
  if (--board.steps <= 0) BoardDue();
}

void BoardNoteChange() { ArmSteps(0); }

uint64_t BoardNanos() { return board.now; }

bool BoardRead(uint16_t port, uint8_t& value) {
  ComWire* w = At(port);
  if (!w) return false;
  int reg = port - w->base;
  if (port == board.polledPort) BusCycle();
  board.polledPort = port;
  if ((reg == kLsr || reg == kIirFcr) && !w->refused && Behind(w->uart)) CatchUp(*w);
  value = reg == kRbrThr ? ReadReceiver(*w) : UartRead(w->uart, reg, board.now);
  return true;
}

bool BoardWrite(uint16_t port, uint8_t value) {
  ComWire* w = At(port);
  if (!w) return false;
  int reg = port - w->base;
  board.polledPort = 0;
  // IER and THR, written for every character, go straight to the chip's
  // own writers; SCR moves nothing.
  if (reg == kIer) UartWriteIer(w->uart, value);
  else if (reg == kRbrThr) WriteTransmitter(*w, value);
  else if (reg == kScr) UartWrite(w->uart, reg, value, board.now);
  else WriteMoving(*w, reg, value);
  return true;
}

void BoardTransfer(bool fromWait) {
  if (board.wiredCount == 0) return;
  PassClock clock;
  for (int i = 0; i < board.wiredCount; ++i) {
    ComWire& w = *board.wired[i];
    if (UartCounting(w.uart)) UartAdvance(w.uart, clock.Now());
    CheckCarrier(w);
    if ((FossilBusyPorts() & (1 << board.wiredIndex[i])) &&
        FossilTransfer(board.wiredIndex[i], w, clock.Now()))
      continue;
    if (w.uart.tsrFull) {
      bool release = fromWait || (w.holding && StepNow() - w.heldAt >= kHoldSteps);
      Transmit(w, UartTxTimed(w.uart) ? clock.Now() : board.now, release);
    }
    Receive(w, clock);
  }
}

}  // namespace pc
