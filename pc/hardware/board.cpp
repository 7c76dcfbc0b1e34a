// The wiring of the COM ports: the standard addresses and IRQs, a UART at
// each port that has a connection, the settings that wire them, and the
// board's share of the machine's waits. The moving of bytes between the
// lines and the UARTs, at every register access, is board_hot.cpp.
#include "pc/board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/board_state.h"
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

constexpr Board& board = theMachine.board;

constexpr uint16_t kBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t kIrq[kComPorts] = {4, 3, 4, 3, 3, 3, 3, 3};

void Repack() {
  board.wiredCount = 0;
  for (int i = 0; i < kComPorts; ++i)
    if (board.ports[i]) {
      board.wiredIndex[board.wiredCount] = i;
      board.wired[board.wiredCount++] = board.ports[i];
    }
}

// A UART's interrupt output on its IRQ line (Board::irqDrivers).
void DriveIrq(ComWire& w, bool high) {
  if (high == w.drivesIrq) return;
  w.drivesIrq = high;
  int& n = board.irqDrivers[w.irq];
  n += high ? 1 : -1;
  if (n == (high ? 1 : 0)) PicSetRequest(w.irq, high);
}

void OnUartIrq(void* context, bool level) { DriveIrq(*static_cast<ComWire*>(context), level); }

uint16_t DivisorFor(uint32_t baud) {
  if (baud == 0) return 3;
  uint32_t d = 115200 / baud;
  return d < 1 ? 1 : d > 0xFFFF ? 0xFFFF : d;
}

}  // namespace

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

void BoardLineEvents(ComWire& w) {
  LineEvent e;
  while (w.line->TakeEvent(e)) {
  }
}

void CallerWindowInt14(Registers& r) {
  ComWire* w = BoardPort(r.dx);
  if (!w) return;
  uint16_t cols = 0, rows = 0;
  if (!w->line->CallerWindow(cols, rows)) cols = rows = 0;
  r.ax = cols;
  r.bx = rows;
  r.cx = kCallerWindowAnswer;
}

ComWire* BoardPort(int index) { return index >= 0 && index < kComPorts ? board.ports[index] : nullptr; }

int64_t BoardNextCharDueNs() {
  uint64_t due = 0;
  for (int i = 0; i < board.wiredCount; ++i) {
    const ComWire& w = *board.wired[i];
    // Input the line holds goes to the FOSSIL driver or to the UART.
    uint64_t rx = 0;
    if (w.line->InputWaiting()) {
      if (FossilHasInput(board.wiredIndex[i])) rx = FossilInputDueNs(board.wiredIndex[i]);
      else if ((w.uart.mcr & kMcrRts) || w.uart.overruns) rx = UartRxDueNs(w.uart);
    }
    // A character the full connection refused is due when it has room
    // (its descriptor wakes the machine), not at its time, which has passed.
    // One still on its way is due at its time, whatever the line holds.
    uint64_t tx = UartNextDueNs(w.uart);
    if (w.uart.tsrFull && tx == w.uart.tsrDoneNs && w.refused) tx = 0;
    for (uint64_t t : {tx, rx, FossilOutputDueNs(board.wiredIndex[i])})
      if (t && (!due || t < due)) due = t;
  }
  return due ? int64_t(due) : -1;
}

bool BoardRunToNextChar(uint64_t limit, int chars) {
  int64_t next = BoardNextCharDueNs();
  if (next < 0 || uint64_t(next) > limit) return false;
  uint64_t due = uint64_t(next), host = HostNanos();
  for (int i = 0; i < board.wiredCount; ++i) {
    const ComWire& w = *board.wired[i];
    const Uart& u = w.uart;
    int index = board.wiredIndex[i];
    // Only the UART's own transmitter: the FOSSIL driver's buffers, the
    // receiver, loop-back and a break keep their waits.
    if (!u.paced || FossilHasInput(index) || (FossilBusyPorts() & (1 << index))) continue;
    bool shifts = u.tsrFull && u.tsrDoneNs == due && !(u.mcr & kMcrLoop) && !UartBreakOn(u);
    bool thre = u.threDelayed && u.threDueNs == due;
    if (!shifts && !thre) continue;
    if (due >= host + uint64_t(chars) * UartCharNs(u)) return false;
    if (due > board.now) board.now = due;
    BoardTransfer(true);
    return true;
  }
  return false;
}

void WireComPort(int index, std::unique_ptr<Line> line, uint32_t baud, int irq) {
  if (index < 0 || index >= kComPorts || !line) return;
  UnwireComPort(index);
  ComWire* w = new ComWire;
  w->line = std::move(line);
  w->base = kBase[index];
  // The bus's IRQ 2 line reaches the slave's IR1 on an AT (IRQ 9, which
  // the BIOS sends on to IRQ 2's vector); the master's IR2 is the cascade.
  w->irq = irq == 2 ? 9 : irq >= 0 && irq <= 15 ? uint8_t(irq) : kIrq[index];
  w->baud = baud ? baud : 38400;
  // As a BBS leaves the port: the line's speed in the divisor, 8N1,
  // DTR, RTS and OUT2 on, interrupts off, FIFO off.
  UartReset(w->uart, board.uartType, DivisorFor(w->baud));
  w->uart.paced = w->line->Paced();
  w->uart.overruns = !w->line->FlowControl();
  // The bus at the machine's clock rate. The first port starts the board's
  // time from the host clock, with no bus time carried over from before.
  double rate = ClockRate();
  board.busCycleNs = uint64_t(1000.0 / (rate > 0 ? rate : 1.0));
  if (board.busCycleNs == 0) board.busCycleNs = 1;
  if (board.wiredCount == 0) board.now = HostNanos();
  uint64_t now = BoardClock();
  UartWrite(w->uart, kMcr, kMcrDtr | kMcrRts | kMcrOut2, now);
  w->carrier = w->line->Connected();
  UartSetLineInputs(w->uart, CarrierLevels(w->carrier));
  w->modemInputs = w->line->ModemInputs();
  if (w->modemInputs >= 0) UartSetLineInputs(w->uart, uint8_t(w->modemInputs));
  UartRead(w->uart, kMsr, now);   // no deltas left over from before the program
  PassFrame(*w);
  board.ports[index] = w;
  Repack();
  UartSetIrqWire(w->uart, OnUartIrq, w);
  FossilPortReset(index);
}

void UnwireComPort(int index) {
  if (index < 0 || index >= kComPorts || !board.ports[index]) return;
  ComWire* w = board.ports[index];
  FossilPortEnd(index, *w);
  board.ports[index] = nullptr;
  if (uint16_t(board.polledPort - w->base) < 8) board.polledPort = 0;
  if (board.lastWire == w) board.lastWire = nullptr;
  Repack();
  FossilPortReset(index);
  FinishTransmitter(*w, BoardClock());
  w->line->Poll();   // what the program sent still goes out
  DriveIrq(*w, false);
  delete w;
}

bool ComPortWired(int index) { return BoardPort(index) != nullptr; }

void SetUartType(UartType type) { board.uartType = type; }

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
  for (int i = 0; i < board.wiredCount; ++i) {
    int got = board.wired[i]->line->WaitFds(fds + n, max - n);
    board.wiredFds[i] = got > 0 ? got : 0;
    n += board.wiredFds[i];
  }
  return n;
}

void SerialWoken(const pollfd* fds) {
  for (int i = 0; i < board.wiredCount; ++i) {
    bool ready = false;
    for (int k = 0; k < board.wiredFds[i]; ++k) ready |= fds[k].revents != 0;
    fds += board.wiredFds[i];
    if (ready) board.wired[i]->line->Poll();
  }
}

bool SerialBlind() {
  pollfd none[4];
  for (int i = 0; i < board.wiredCount; ++i)
    if (board.wired[i]->line->WaitFds(none, 4) < 0) return true;
  return false;
}

void BoardNoteArrival() { ++board.arrivals; }

uint32_t SerialArrivals() { return board.arrivals; }

bool SerialInFlight() {
  if (PicPending() >= 0) return true;
  for (int i = 0; i < board.wiredCount; ++i) {
    const ComWire& w = *board.wired[i];
    const Uart& u = w.uart;
    // An unpaced transmitter's bytes go at the next pass; a paced one's,
    // and the character time-out, when BoardNextCharDueNs says.
    // One whose line holds output the connection has not taken waits for
    // the connection's room, which its descriptor announces.
    if (!u.paced && (!u.tx.Empty() || u.tsrFull) && !w.line->OutputWaiting()) return true;
    // Input the line holds moves on at the next pass if there is room for
    // it (and, on a UART, its character time has come).
    int index = board.wiredIndex[i];
    bool room = FossilHasInput(index) ? FossilInputDue(index, board.now) > 0
                                      : UartRxWanted(u, board.now) > 0;
    if (w.line->InputWaiting() && room) return true;
  }
  return false;
}

namespace {

// An unpaced transmitter's last character goes with what the line sends
// now. Only the last: one behind it would move into the shift register and
// raise an interrupt that must not wait for the end of a sleep.
void FlushShiftRegisters() {
  for (int i = 0; i < board.wiredCount; ++i) {
    const Uart& u = board.wired[i]->uart;
    if (u.tsrFull && !u.paced && u.tx.Empty()) Transmit(*board.wired[i], BoardClock(), true);
  }
}

}  // namespace

void SerialBeforeSleep() {
  FlushShiftRegisters();
  for (int i = 0; i < board.wiredCount; ++i) board.wired[i]->line->BeforeSleep();
}

void SerialPoll() {
  FlushShiftRegisters();
  for (int i = 0; i < board.wiredCount; ++i) board.wired[i]->line->Poll();
  BoardTransfer(true);
}

}  // namespace pc
