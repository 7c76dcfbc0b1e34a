// The wiring of the COM ports: the standard addresses and IRQs, a UART at
// each port that has a connection, and the moving of bytes between them.
#include "pc/board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/clock.h"
#include "pc/console_machine.h"
#include "pc/line_fd.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/serial.h"
#include "pc/settings.h"
#include "pc/stop.h"
#include "pc/wait.h"

namespace pc {
namespace {

constexpr uint16_t kBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t kIrq[kComPorts] = {4, 3, 4, 3, 3, 3, 3, 3};

ComWire* ports[kComPorts] = {};
ComWire* wired[kComPorts] = {};   // the wired ports, packed, for the per-access loops
int wiredCount = 0;
int wiredIndex[kComPorts] = {};
UartType uartType = UartType::U16550A;
int wiredFds[kComPorts] = {};      // descriptors each wired line put in the last wait
// The board's time: the host clock as the last step of the hardware read
// it, plus a cycle of the I/O bus for every read that polled a register
// since, where those have run ahead of the host. A read takes about a
// microsecond of machine time on a PC's bus however fast the host runs the
// program's loop, so a program polling LSR with interrupts off sees a
// character time pass after as many reads as on a PC. Only polling counts:
// the other accesses would run the board ahead of the host whenever the
// program is busy (a menu redraw: milliseconds), and characters it then
// receives would come that much late. Register reads use it, so that an
// access costs no clock read of its own.
uint64_t boardNow = 0;
uint64_t busCycleNs = 1000;   // one access in host time (PC_CLOCK_RATE shortens it)
// The UART register the last access read, if nothing was written since: a
// read of it again is a poll.
uint16_t polledPort = 0;   // 0: none

void BusCycle() { boardNow += busCycleNs; }

// The host clock, or the board's time where the bus has run ahead of it:
// the board's time never goes back.
uint64_t BoardClock() {
  uint64_t host = HostNanos();
  if (host > boardNow) boardNow = host;
  return boardNow;
}

// The board's time for one pass over the ports: the host clock is read
// once, and only if something in the pass depends on the time (a paced or
// counting UART, a received character), as a clock read costs more than
// the rest of a pass.
class PassClock {
 public:
  uint64_t Now() {
    if (!read_) BoardClock();
    read_ = true;
    return boardNow;
  }

 private:
  bool read_ = false;
};

void Repack() {
  wiredCount = 0;
  for (int i = 0; i < kComPorts; ++i)
    if (ports[i]) {
      wiredIndex[wiredCount] = i;
      wired[wiredCount++] = ports[i];
    }
}

// The board's wire from the UARTs' interrupt outputs to the 8259: ports
// sharing an IRQ share the line, which is high while any of them drives it.
// Each line keeps the count of the outputs driving it, so that an output's
// change costs the same however many ports are wired.
int irqDrivers[16] = {};

void DriveIrq(ComWire& w, bool high) {
  if (high == w.drivesIrq) return;
  w.drivesIrq = high;
  int& n = irqDrivers[w.irq];
  n += high ? 1 : -1;
  if (n == (high ? 1 : 0)) PicSetRequest(w.irq, high);
}

void OnUartIrq(void* context, bool level) { DriveIrq(*static_cast<ComWire*>(context), level); }

// The wired port a register access is for, or nil. The program talks to
// one port at a time: the last one found is looked at first.
ComWire* lastWire = nullptr;

[[gnu::noinline]] ComWire* Find(uint16_t port) {
  for (int i = 0; i < wiredCount; ++i)
    if (uint16_t(port - wired[i]->base) < 8) return lastWire = wired[i];
  return nullptr;
}

inline ComWire* At(uint16_t port) {
  ComWire* w = lastWire;
  if (w && uint16_t(port - w->base) < 8) return w;
  return Find(port);
}

// Port accesses between looks at the lines when nothing has changed.
constexpr int kQuietSteps = 64;

// The steps of the hardware, counted: boardSteps counts down to the next
// look at the lines, from what it was set to (stepsArmed), and the steps
// made before that setting are kept, so that a held character knows how
// long it has been held.
int boardSteps = 0;   // steps before the next look at the lines (BoardDue)
int stepsArmed = 0;
uint32_t stepsBefore = 0;

uint32_t StepNow() { return stepsBefore + uint32_t(stepsArmed - boardSteps); }

void ArmSteps(int steps) {
  stepsBefore = StepNow();
  boardSteps = stepsArmed = steps;
}

uint8_t CarrierLevels(bool connected) { return connected ? kMsrDcd | kMsrDsr | kMsrCts : 0; }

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

// The divisor and LCR set the device's speed and frame (tty:).
void PassFrame(ComWire& w) {
  const Uart& u = w.uart;
  if (u.lcr & kLcrDlab) return;   // the divisor is being written
  uint32_t frame = uint32_t(u.divisor) << 8 | (u.lcr & 0x3F);
  if (frame == w.frame) return;
  w.frame = frame;
  uint32_t divisor = u.divisor ? u.divisor : 65536;
  w.line->SetFrame(115200 / divisor, UartDataBits(u), u.lcr & kLcrParity, u.lcr & kLcrEvenParity,
                   (u.lcr & kLcrStopBits) ? 2 : 1);
}

// Steps of the hardware (port accesses, interrupt looks) an unpaced
// transmitter's newest character is held back for at least: long enough
// for the serial library's break (a NUL, a look at LSR, the break bit),
// far shorter than any character time.
constexpr int kHoldSteps = 4;

// Characters that have left the shift register go to the connection, as
// fast as it takes them. An unpaced transmitter holds its newest character
// back until the program writes the next, it waits, or a look at the lines
// finds it held for kHoldSteps: a break set meanwhile swallows it, as the
// line would. release: the held character goes now.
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
    if (w.line->Write(&b, 1) != 1) break;
    UartTxTaken(u, now);
    sent = true;
  }
  if (!u.tsrFull) w.holding = false;
  if (sent) WaitNoteChange();
}

// Received characters come in no faster than the line could carry them,
// and only while RTS asks for them (the modem's hardware flow control).
// A break from the caller takes a character's place: a NUL with BI.
void Receive(ComWire& w, PassClock& clock) {
  Uart& u = w.uart;
  if (!(u.mcr & kMcrRts)) return;
  // A quiet line lets its next key in whatever the time.
  int want = UartRxWanted(u, u.rxPace.idle ? boardNow : clock.Now());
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
  uint8_t buf[kUartFifoSize];
  int n = w.line->Read(buf, want);
  if (n < want) UartRxQuiet(u);
  if (n <= 0) return;
  BoardNoteArrival();
  WaitNoteChange();
  uint64_t now = clock.Now();
  for (int i = 0; i < n; ++i) UartReceive(u, buf[i], now);
}

uint16_t DivisorFor(uint32_t baud) {
  if (baud == 0) return 3;
  uint32_t d = 115200 / baud;
  return d < 1 ? 1 : d > 0xFFFF ? 0xFFFF : d;
}

// The next look at the lines is due.
[[gnu::noinline]] void BoardDue() {
  ArmSteps(kQuietSteps);   // a change found by this look sets it to the next step again
  BoardTransfer();
}

}  // namespace

void BoardStep() {
  if (--boardSteps <= 0) BoardDue();
}

void BoardNoteChange() { ArmSteps(0); }

void BoardLineEvents(ComWire& w) {
  LineEvent e;
  while (w.line->TakeEvent(e)) {
  }
}

uint64_t BoardNanos() { return boardNow; }

ComWire* BoardPort(int index) { return index >= 0 && index < kComPorts ? ports[index] : nullptr; }

namespace {

// A read of the receiver restarts the time-out: it needs the time now.
[[gnu::noinline]] uint8_t ReadReceiver(ComWire& w) {
  BoardClock();
  uint8_t value = UartRead(w.uart, kRbrThr, boardNow);
  BoardNoteChange();   // room for the next received byte
  return value;
}

// A character for the transmitter, which goes on to the line as it leaves
// the shift register. It needs the time now only when the chip times its
// characters.
[[gnu::noinline]] void WriteTransmitter(ComWire& w, uint8_t value) {
  if (UartTxTimed(w.uart)) BoardClock();
  UartWriteThr(w.uart, value, boardNow);
  Transmit(w, boardNow, false);
}

// The writes that change the line or the FIFOs: FCR, LCR and MCR. Out of
// line, so that the register write the serial library makes for every
// character stays small.
[[gnu::noinline]] void WriteMoving(ComWire& w, int reg, uint8_t value) {
  bool dtrWas = w.uart.mcr & kMcrDtr, breakWas = UartBreakOn(w.uart);
  // LCR's and MCR's writes need the time now; FCR and the others skip the
  // host clock read.
  if (reg == kLcr || reg == kMcr) BoardClock();
  UartWrite(w.uart, reg, value, boardNow);
  if (UartBreakOn(w.uart) != breakWas) {   // a break begins or ends on the line
    LineEvent e;
    e.kind = breakWas ? LineEvent::kBreakEnd : LineEvent::kBreak;
    if (breakWas) e.heldNs = boardNow - w.breakSince;
    else w.breakSince = boardNow;
    w.line->SendEvent(e);
  }
  if (reg == kLcr) PassFrame(w);
  if (reg == kMcr) w.line->SetModemOutputs(w.uart.mcr & kMcrDtr, w.uart.mcr & kMcrRts);
  if (reg == kMcr && dtrWas && !(w.uart.mcr & kMcrDtr)) {
    Transmit(w, boardNow, true);   // the character shifting out still goes
    w.line->Hangup();              // then the modem hangs up, as DTR dropped
    CheckCarrier(w);
  }
  if (reg == kIirFcr || reg == kMcr) BoardNoteChange();   // the receiver may have grown or emptied
}

}  // namespace

bool BoardRead(uint16_t port, uint8_t& value) {
  ComWire* w = At(port);
  if (!w) return false;
  int reg = port - w->base;
  if (port == polledPort) BusCycle();
  polledPort = port;
  value = reg == kRbrThr ? ReadReceiver(*w) : UartRead(w->uart, reg, boardNow);
  return true;
}

bool BoardWrite(uint16_t port, uint8_t value) {
  ComWire* w = At(port);
  if (!w) return false;
  int reg = port - w->base;
  polledPort = 0;
  // IER and THR, written for every character, go straight to the chip's
  // own writers; SCR moves nothing.
  if (reg == kIer) UartWriteIer(w->uart, value);
  else if (reg == kRbrThr) WriteTransmitter(*w, value);
  else if (reg == kScr) UartWrite(w->uart, reg, value, boardNow);
  else WriteMoving(*w, reg, value);
  return true;
}

void BoardTransfer(bool fromWait) {
  if (wiredCount == 0) return;
  PassClock clock;
  for (int i = 0; i < wiredCount; ++i) {
    ComWire& w = *wired[i];
    if (UartCounting(w.uart)) UartAdvance(w.uart, clock.Now());
    CheckCarrier(w);
    if ((FossilBusyPorts() & (1 << wiredIndex[i])) && FossilTransfer(wiredIndex[i], w, clock.Now()))
      continue;
    if (w.uart.tsrFull) {
      bool release = fromWait || (w.holding && StepNow() - w.heldAt >= kHoldSteps);
      Transmit(w, UartTxTimed(w.uart) ? clock.Now() : boardNow, release);
    }
    Receive(w, clock);
  }
}

int64_t BoardNextCharDueNs() {
  uint64_t due = 0;
  for (int i = 0; i < wiredCount; ++i) {
    const ComWire& w = *wired[i];
    // Input the line holds goes to the FOSSIL driver or to the UART.
    uint64_t rx = 0;
    if (w.line->InputWaiting()) {
      if (FossilHasInput(wiredIndex[i])) rx = FossilInputDueNs(wiredIndex[i]);
      else if (w.uart.mcr & kMcrRts) rx = UartRxDueNs(w.uart);
    }
    // A character the full connection refused is due when it has room
    // (its descriptor wakes the machine), not at its time, which has passed.
    uint64_t tx = UartNextDueNs(w.uart);
    if (w.uart.tsrFull && tx == w.uart.tsrDoneNs && w.line->OutputWaiting()) tx = 0;
    for (uint64_t t : {tx, rx})
      if (t && (!due || t < due)) due = t;
  }
  return due ? int64_t(due) : -1;
}

void WireComPort(int index, std::unique_ptr<Line> line, uint32_t baud, int irq) {
  if (index < 0 || index >= kComPorts || !line) return;
  UnwireComPort(index);
  ComWire* w = new ComWire;
  w->line = std::move(line);
  w->base = kBase[index];
  w->irq = irq >= 0 && irq <= 15 && irq != 2 ? uint8_t(irq) : kIrq[index];
  w->baud = baud ? baud : 38400;
  // As a BBS leaves the port: the line's speed in the divisor, 8N1,
  // DTR, RTS and OUT2 on, interrupts off, FIFO off.
  UartReset(w->uart, uartType, DivisorFor(w->baud));
  w->uart.paced = w->line->Paced();
  // The bus at the machine's clock rate. The first port starts the board's
  // time from the host clock, with no bus time carried over from before.
  double rate = ClockRate();
  busCycleNs = uint64_t(1000.0 / (rate > 0 ? rate : 1.0));
  if (busCycleNs == 0) busCycleNs = 1;
  if (wiredCount == 0) boardNow = HostNanos();
  uint64_t now = BoardClock();
  UartWrite(w->uart, kMcr, kMcrDtr | kMcrRts | kMcrOut2, now);
  w->carrier = w->line->Connected();
  UartSetLineInputs(w->uart, CarrierLevels(w->carrier));
  w->modemInputs = w->line->ModemInputs();
  if (w->modemInputs >= 0) UartSetLineInputs(w->uart, uint8_t(w->modemInputs));
  UartRead(w->uart, kMsr, now);   // no deltas left over from before the program
  PassFrame(*w);
  ports[index] = w;
  Repack();
  UartSetIrqWire(w->uart, OnUartIrq, w);
  FossilPortReset(index);
}

void UnwireComPort(int index) {
  if (index < 0 || index >= kComPorts || !ports[index]) return;
  ComWire* w = ports[index];
  ports[index] = nullptr;
  if (uint16_t(polledPort - w->base) < 8) polledPort = 0;
  if (lastWire == w) lastWire = nullptr;
  Repack();
  FossilPortReset(index);
  Transmit(*w, BoardClock(), true);
  w->line->Poll();   // what the program sent still goes out
  DriveIrq(*w, false);
  delete w;
}

bool ComPortWired(int index) { return BoardPort(index) != nullptr; }

void SetUartType(UartType type) { uartType = type; }

void UartInjectLineStatus(int index, uint8_t lsrBits) {
  if (ComWire* w = BoardPort(index)) UartInjectErrors(w->uart, lsrBits);
}

}  // namespace pc

// ---- Start-up and the machine's polling --------------------------------

namespace pc {
namespace {

bool ParseUartType(const char* v, UartType& type) {
  static const struct { const char* name; UartType type; } kTypes[] = {
      {"16550A", UartType::U16550A}, {"16550", UartType::U16550},
      {"16450", UartType::U16450}, {"8250B", UartType::U8250B}};
  for (const auto& t : kTypes)
    if (std::strcmp(v, t.name) == 0) {
      type = t.type;
      return true;
    }
  return false;
}


}  // namespace

void SettingError(const std::string& what) {
  ConsoleShutdown();
  SerialShutdown();   // lines already opened give their terminals back
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void SerialStartup() {
  LineInstallSignals();
  if (const char* v = SettingValue(Setting::kUart)) {
    UartType type;
    if (!ParseUartType(v, type)) SettingError(std::string("PC_UART: unknown UART type ") + v);
    SetUartType(type);
  }
  const char* fossil = SettingValue(Setting::kFossil);
  SetFossilResident(!(fossil && std::strcmp(fossil, "0") == 0));
  for (int i = 0; i < kComPorts; ++i) {
    const char* v = SettingValue(Setting::kCom, i);
    if (!v) continue;
    uint32_t baud = 38400;
    std::string error;
    std::unique_ptr<Line> line = OpenLine(v, baud, error);
    if (!line) SettingError("PC_COM" + std::to_string(i + 1) + ": " + error);
    WireComPort(i, std::move(line), baud);
  }
}

void SerialShutdown() {
  for (int i = 0; i < kComPorts; ++i) UnwireComPort(i);
  LineRestoreStdio();
}

int SerialWaitFds(pollfd* fds, int max) {
  int n = 0;
  for (int i = 0; i < wiredCount; ++i) {
    int got = wired[i]->line->WaitFds(fds + n, max - n);
    wiredFds[i] = got > 0 ? got : 0;
    n += wiredFds[i];
  }
  return n;
}

void SerialWoken(const pollfd* fds) {
  for (int i = 0; i < wiredCount; ++i) {
    bool ready = false;
    for (int k = 0; k < wiredFds[i]; ++k) ready |= fds[k].revents != 0;
    fds += wiredFds[i];
    if (ready) wired[i]->line->Poll();
  }
}

bool SerialBlind() {
  pollfd none[4];
  for (int i = 0; i < wiredCount; ++i)
    if (wired[i]->line->WaitFds(none, 4) < 0) return true;
  return false;
}

namespace {
uint32_t lineArrivals = 0;
}  // namespace

void BoardNoteArrival() { ++lineArrivals; }

uint32_t SerialArrivals() { return lineArrivals; }

bool SerialInFlight() {
  if (PicPending() >= 0) return true;
  for (int i = 0; i < wiredCount; ++i) {
    const ComWire& w = *wired[i];
    const Uart& u = w.uart;
    // An unpaced transmitter's bytes go at the next pass; a paced one's,
    // and the character time-out, when BoardNextCharDueNs says.
    // One whose line holds output the connection has not taken waits for
    // the connection's room, which its descriptor announces.
    if (!u.paced && (!u.tx.Empty() || u.tsrFull) && !w.line->OutputWaiting()) return true;
    // Input the line holds moves on at the next pass if there is room for
    // it (and, on a UART, its character time has come).
    int index = wiredIndex[i];
    bool room = FossilHasInput(index) ? FossilInputDue(index, boardNow) > 0
                                      : UartRxWanted(u, boardNow) > 0;
    if (w.line->InputWaiting() && room) return true;
  }
  return false;
}

namespace {

// An unpaced transmitter's last character goes with what the line sends
// now. Only the last: one behind it would move into the shift register and
// raise an interrupt that must not wait for the end of a sleep.
void FlushShiftRegisters() {
  for (int i = 0; i < wiredCount; ++i) {
    const Uart& u = wired[i]->uart;
    if (u.tsrFull && !u.paced && u.tx.Empty()) Transmit(*wired[i], BoardClock(), true);
  }
}

}  // namespace

void SerialBeforeSleep() {
  FlushShiftRegisters();
  for (int i = 0; i < wiredCount; ++i) wired[i]->line->BeforeSleep();
}

void SerialPoll() {
  FlushShiftRegisters();
  for (int i = 0; i < wiredCount; ++i) wired[i]->line->Poll();
  BoardTransfer(true);
}

}  // namespace pc
