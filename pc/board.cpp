// The wiring of the COM ports: the standard addresses and IRQs, a UART at
// each port that has a connection, and the moving of bytes between them.
#include "pc/board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/internal.h"
#include "pc/line_fd.h"
#include "pc/pic.h"
#include "pc/serial.h"
#include "pc/wait.h"

namespace pc {
namespace {

constexpr uint16_t kBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t kIrq[kComPorts] = {4, 3, 4, 3, 3, 3, 3, 3};

ComWire* ports[kComPorts] = {};
ComWire* wired[kComPorts] = {};   // the wired ports, packed, for the per-access loops
int wiredCount = 0;
int wiredIndex[kComPorts] = {};
uint16_t wiredIrqs = 0;            // the IRQ lines the wired UARTs drive
UartType uartType = UartType::U16550A;
int wiredFds[kComPorts] = {};      // descriptors each wired line put in the last wait

void Repack() {
  uartIrqChanged = true;   // other lines reach the 8259s now
  wiredCount = 0;
  wiredIrqs = 0;
  for (int i = 0; i < kComPorts; ++i)
    if (ports[i]) {
      wiredIndex[wiredCount] = i;
      wired[wiredCount++] = ports[i];
      wiredIrqs |= 1 << ports[i]->irq;
    }
}

ComWire* At(uint16_t port) {
  for (int i = 0; i < wiredCount; ++i)
    if (uint16_t(port - wired[i]->base) < 8) return wired[i];
  return nullptr;
}

// Port accesses between looks at the lines when nothing has changed.
constexpr int kQuietSteps = 16;
int quietSteps = 0;   // accesses left before the next look

uint8_t CarrierLevels(bool connected) { return connected ? kMsrDcd | kMsrDsr | kMsrCts : 0; }

void CheckCarrier(ComWire& w) {
  bool c = w.line->Connected();
  if (c == w.carrier) return;
  w.carrier = c;
  ++lineArrivals;   // the program has to see it
  WaitNoteChange();
  UartSetLineInputs(w.uart, CarrierLevels(c));
}

// Hands the transmitter's bytes to the connection as fast as it takes them.
void Transmit(ComWire& w) {
  int n = UartTxWaiting(w.uart);
  if (n == 0) return;
  UartTxTaken(w.uart, w.line->Write(w.uart.tx, n));
  WaitNoteChange();
}

void Receive(ComWire& w) {
  BoardLineEvents(w);
  int room = UartRxRoom(w.uart);
  if (room <= 0) return;
  uint8_t buf[kUartFifoSize];
  int n = w.line->Read(buf, room);
  if (n <= 0) {
    if (w.uart.rxCount) UartIdlePoll(w.uart);
    return;
  }
  ++lineArrivals;
  WaitNoteChange();
  for (int i = 0; i < n; ++i) UartReceive(w.uart, buf[i]);
}

uint16_t DivisorFor(uint32_t baud) {
  if (baud == 0) return 3;
  uint32_t d = 115200 / baud;
  return d < 1 ? 1 : d > 0xFFFF ? 0xFFFF : d;
}

}  // namespace

void BoardLineEvents(ComWire& w) {
  LineEvent e;
  while (w.line->TakeEvent(e)) {
  }
}

ComWire* BoardPort(int index) { return index >= 0 && index < kComPorts ? ports[index] : nullptr; }

bool BoardRead(uint16_t port, uint8_t& value) {
  ComWire* w = At(port);
  if (!w) return false;
  int reg = port - w->base;
  value = UartRead(w->uart, reg);
  if (reg == kRbrThr) boardChanged = true;   // room for the next received byte
  return true;
}

bool BoardWrite(uint16_t port, uint8_t value) {
  ComWire* w = At(port);
  if (!w) return false;
  int reg = port - w->base;
  bool dtrWas = w->uart.mcr & kMcrDtr;
  UartWrite(w->uart, reg, value);
  if (reg == kMcr && dtrWas && !(w->uart.mcr & kMcrDtr)) {
    w->line->Hangup();   // the modem hangs up when DTR drops
    CheckCarrier(*w);
  }
  if (reg == kRbrThr) Transmit(*w);
  if (reg == kIirFcr) boardChanged = true;   // the receiver may have grown or emptied
  return true;
}

bool boardChanged = false;

void BoardStep() {
  if (!boardChanged && --quietSteps > 0) return;
  quietSteps = kQuietSteps;
  BoardTransfer();
}

void BoardTransfer() {
  boardChanged = false;
  for (int i = 0; i < wiredCount; ++i) {
    ComWire& w = *wired[i];
    CheckCarrier(w);
    if ((fossilBusyPorts & (1 << wiredIndex[i])) && FossilTransfer(wiredIndex[i], w)) continue;
    if (w.uart.txCount) Transmit(w);
    Receive(w);
  }
}

void BoardSampleIrqs() {
  // Every wired IRQ gets its level; ports sharing an IRQ share the line.
  uint16_t high = 0;
  for (int i = 0; i < wiredCount; ++i)
    if (UartIrqLine(wired[i]->uart)) high |= 1 << wired[i]->irq;
  PicSetRequests(wiredIrqs, high);
}

void WireComPort(int index, std::unique_ptr<Line> line, uint32_t baud) {
  if (index < 0 || index >= kComPorts || !line) return;
  UnwireComPort(index);
  ComWire* w = new ComWire;
  w->line = std::move(line);
  w->base = kBase[index];
  w->irq = kIrq[index];
  w->baud = baud ? baud : 38400;
  // As a BBS leaves the port: the line's speed in the divisor, 8N1,
  // DTR, RTS and OUT2 on, interrupts off, FIFO off.
  UartReset(w->uart, uartType, DivisorFor(w->baud));
  UartWrite(w->uart, kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  w->carrier = w->line->Connected();
  UartSetLineInputs(w->uart, CarrierLevels(w->carrier));
  UartRead(w->uart, kMsr);   // no deltas left over from before the program
  ports[index] = w;
  Repack();
  FossilPortReset(index);
}

void UnwireComPort(int index) {
  if (index < 0 || index >= kComPorts || !ports[index]) return;
  ComWire* w = ports[index];
  ports[index] = nullptr;
  Repack();
  FossilPortReset(index);
  w->line->Poll();   // what the program sent still goes out
  bool shared = false;
  for (int i = 0; i < wiredCount; ++i) shared |= wired[i]->irq == w->irq;
  if (!shared) PicSetRequest(w->irq, false);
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

const char* ComSetting(int index) {
  char name[] = "PC_COM1";
  name[6] = '1' + index;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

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

bool SerialUsesStdio() {
  for (int i = 0; i < kComPorts; ++i) {
    const char* v = ComSetting(i);
    if (v && std::strncmp(v, "stdio", 5) == 0 && (v[5] == 0 || v[5] == ',')) return true;
  }
  return false;
}

void SerialStartup() {
  LineInstallSignals();
  if (const char* v = std::getenv("PC_UART"); v && *v) {
    UartType type;
    if (!ParseUartType(v, type)) SettingError(std::string("PC_UART: unknown UART type ") + v);
    SetUartType(type);
  }
  const char* fossil = std::getenv("PC_FOSSIL");
  SetFossilResident(!(fossil && std::strcmp(fossil, "0") == 0));
  for (int i = 0; i < kComPorts; ++i) {
    const char* v = ComSetting(i);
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

uint32_t lineArrivals = 0;

uint32_t SerialArrivals() { return lineArrivals; }

bool SerialInFlight() {
  if (PicPending() >= 0) return true;
  for (int i = 0; i < wiredCount; ++i) {
    const ComWire& w = *wired[i];
    const Uart& u = w.uart;
    if (u.txCount || (u.rxCount && UartFifoOn(u) && !u.timeoutPending)) return true;
    // Input the line holds moves on at the next pass if there is room for it.
    int fossilRoom = FossilInputRoom(wiredIndex[i]);
    int room = fossilRoom >= 0 ? fossilRoom : UartRxRoom(u);
    if (w.line->InputWaiting() && room > 0) return true;
  }
  return false;
}

int64_t BoardNextCharDueNs() { return -1; }   // no line counts character times

void SerialBeforeSleep() {
  for (int i = 0; i < wiredCount; ++i) wired[i]->line->BeforeSleep();
}

void SerialPoll() {
  for (int i = 0; i < wiredCount; ++i) wired[i]->line->Poll();
  BoardTransfer();
}

}  // namespace pc
