// The resident FOSSIL driver on INT 14h: for every COM port wired to a
// connection it keeps an input and an output buffer of its own, with
// XON/XOFF flow control, and moves bytes between them and the line
// while the port is initialised (function 04h until function 05h). Its
// input comes no faster than the line carries it: one character a
// character time at the speed and frame it runs at; on a paced line its
// output buffer drains at that rate too, each character leaving for the
// line at the end of its character time.
#include <algorithm>
#include <cstring>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/ring.h"
#include "pc/serial.h"
#include "pc/wait.h"

namespace pc {
namespace {

constexpr int kBufSize = 1024;
constexpr uint8_t kXon = 0x11, kXoff = 0x13;
// Flow bits of function 0Fh.
constexpr uint8_t kObeyXon = 0x01, kCtsRts = 0x02, kSendXon = 0x08;

struct FossilPort {
  bool active = false;
  Ring<uint8_t, kBufSize> in, out;
  uint8_t flow = 0;
  bool remoteXoff = false;   // the caller sent XOFF: output waits for XON
  bool xoffSent = false;     // our input buffer filled and we sent XOFF
  uint8_t params = 0x23;     // last line-parameter byte: 38400 8N1
  uint16_t divisor = 3;      // the UART's divisor for the speed it runs at
  RxPace rxPace;             // when the line may bring the next character
  uint64_t txDoneNs = 0;     // paced: when the first character of the output buffer
                             // (or, with it empty, the last one sent) ends on the line
};

FossilPort fossils[kComPorts];
bool resident = true;   // PC_FOSSIL=0 at start-up takes it away

// Speed codes of the parameter byte, bits 7-5.
constexpr uint32_t kCodeBaud[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// One character on the line at the port's speed, in the frame its
// parameter byte sets (bits 0-4 are laid out as in the UART's LCR).
uint64_t CharNs(const FossilPort& f) { return LineCharNs(f.divisor, f.params & 0x1F); }

uint8_t BaudCode(uint32_t baud) {
  for (int c = 0; c < 8; ++c)
    if (kCodeBaud[c] == baud) return c;
  // Faster lines (57600, 115200) have no code: report 38400, the fastest
  // speed the table can name.
  return 1;
}

void SendFlowChar(ComWire& w, uint8_t ch) { w.line->Write(&ch, 1); }

// The caller may go on once our input buffer has drained to a quarter.
void MaybeResume(FossilPort& f, ComWire& w) {
  if (f.xoffSent && f.in.Count() < kBufSize / 4) {
    f.xoffSent = false;
    SendFlowChar(w, kXon);
  }
}

// The board's time now (the host clock, or the board's where the bus has
// run ahead of it).
uint64_t Now() { return std::max(HostNanos(), BoardNanos()); }

// A character for the output buffer. On a paced line the first one starts
// its character time now, or when the one before it ends.
void QueueOutput(FossilPort& f, const ComWire& w, uint8_t ch) {
  if (w.uart.paced && f.out.Empty()) f.txDoneNs = std::max(f.txDoneNs, Now()) + CharNs(f);
  f.out.Put(ch);
}

// Paced: the characters whose time has ended go, each the next's start.
void MovePacedOutput(FossilPort& f, ComWire& w, uint64_t now) {
  while (!f.out.Empty() && now >= f.txDoneNs) {
    uint8_t b = f.out.Peek();
    if (w.line->Write(&b, 1) != 1) return;
    f.out.Drop(1);
    if (!f.out.Empty()) f.txDoneNs += CharNs(f);
    WaitNoteChange();
  }
}

// As fast as the line takes it; whether anything went.
bool WriteOutput(FossilPort& f, ComWire& w) {
  bool sent = false;
  while (!f.out.Empty()) {
    int n;
    const uint8_t* run = f.out.Front(n);
    int taken = w.line->Write(run, n);
    if (taken <= 0) break;
    f.out.Drop(taken);
    sent = true;
  }
  return sent;
}

void MoveOutput(FossilPort& f, ComWire& w, uint64_t now) {
  if ((f.flow & kObeyXon) && f.remoteXoff) return;
  if (w.uart.paced) MovePacedOutput(f, w, now);
  else if (WriteOutput(f, w)) WaitNoteChange();
}

// Every character the line brings takes its character time, flow
// characters too.
void MoveInput(FossilPort& f, ComWire& w, uint64_t now) {
  BoardLineEvents(w);
  uint64_t charNs = CharNs(f);
  uint8_t buf[256];
  for (;;) {
    int want = RxPaceDue(f.rxPace, now, charNs, std::min<int>(sizeof buf, f.in.Free()));
    if (want <= 0) {
      if (!w.line->InputWaiting()) RxPaceQuiet(f.rxPace);
      break;
    }
    int n = w.line->Read(buf, want);
    if (n < want) RxPaceQuiet(f.rxPace);
    if (n <= 0) break;
    BoardNoteArrival();
    WaitNoteChange();
    for (int i = 0; i < n; ++i) {
      uint8_t b = buf[i];
      if (!(f.flow & kObeyXon) || (b != kXoff && b != kXon)) f.in.Put(b);
      else f.remoteXoff = b == kXoff;
      RxPaceTaken(f.rxPace, now, charNs, f.in.Full());
    }
    if (n < want) break;
  }
  if ((f.flow & kSendXon) && !f.xoffSent && f.in.Count() >= kBufSize * 3 / 4) {
    f.xoffSent = true;
    SendFlowChar(w, kXoff);
  }
}

uint16_t Status(const FossilPort& f, const ComWire& w) {
  uint8_t ah = 0;
  if (!f.in.Empty()) ah |= 0x01;
  if (f.out.Free()) ah |= 0x20;
  if (f.out.Empty()) ah |= 0x40;
  uint8_t al = 0x08;   // FOSSIL drivers always report this bit
  if (w.line->Connected()) al |= 0x80;
  return uint16_t(ah) << 8 | al;
}

// Brings the buffers up to date with the line. The line itself decides
// when a system call is due (SerialPoll forces one on every idle pass).
void Refresh() { BoardTransfer(); }

// The waiting functions wait while the caller is connected and something
// can still arrive, for at most half a minute: never for ever. A line with
// no descriptor to wait on (an in-memory one) has nothing more to give.
template <typename Ready>
bool WaitFor(ComWire& w, Ready ready) {
  if (ready()) return true;
  pollfd probe[4];
  if (w.line->WaitFds(probe, 4) < 0) {
    Refresh();
    return ready();
  }
  int64_t deadline = int64_t(HostMonotonicNanos()) + 30000000000ll;
  for (;;) {
    w.line->Poll();
    Refresh();
    if (ready()) return true;
    if (!w.line->Connected() || int64_t(HostMonotonicNanos()) > deadline) return false;
    WaitUntil(deadline);
  }
}

void FillInfo(const FossilPort& f, Registers& r) {
  uint8_t info[19];
  auto put16 = [&](int at, int v) { info[at] = v & 0xFF; info[at + 1] = v >> 8; };
  put16(0, sizeof info);
  info[2] = 5;                 // FOSSIL revision level
  info[3] = 1;                 // driver revision
  put16(4, 0);                 // no identification string
  put16(6, 0);
  put16(8, kBufSize);
  put16(10, f.in.Free());
  put16(12, kBufSize);
  put16(14, f.out.Free());
  info[16] = 80;               // screen width and height
  info[17] = 25;
  info[18] = f.params;
  uint8_t* dest = static_cast<uint8_t*>(IntrBuffer());
  int n = std::min<int>({r.cx, int(sizeof info), dest ? IntrBufferSize() : 0});
  if (n > 0) std::memcpy(dest, info, n);
  r.cx = n;
}

uint8_t fossilBusyPorts = 0;   // one bit for each port on which the driver has work

void MarkBusy(int index) {
  const FossilPort& f = fossils[index];
  if (f.active || !f.out.Empty()) fossilBusyPorts |= 1 << index;
  else fossilBusyPorts &= ~(1 << index);
}

}  // namespace

uint8_t FossilBusyPorts() { return fossilBusyPorts; }

bool FossilHasInput(int index) { return resident && fossils[index].active; }

int FossilInputDue(int index, uint64_t now) {
  const FossilPort& f = fossils[index];
  return RxPaceDue(f.rxPace, now, CharNs(f), f.in.Free());
}

uint64_t FossilInputDueNs(int index) {
  const FossilPort& f = fossils[index];
  return f.in.Free() > 0 ? f.rxPace.nextNs : 0;
}

uint64_t FossilOutputDueNs(int index) {
  const FossilPort& f = fossils[index];
  const ComWire* w = BoardPort(index);
  if (!resident || f.out.Empty() || !w || !w->uart.paced) return 0;
  if ((f.flow & kObeyXon) && f.remoteXoff) return 0;
  return f.txDoneNs;
}

bool FossilTransfer(int index, ComWire& w, uint64_t now) {
  FossilPort& f = fossils[index];
  if (f.active) MoveInput(f, w, now);   // first: a received XON may release the output
  if (!f.out.Empty()) MoveOutput(f, w, now);
  MarkBusy(index);
  return f.active;
}

void FossilPortEnd(int index, ComWire& w) {
  FossilPort& f = fossils[index];
  if (!((f.flow & kObeyXon) && f.remoteXoff)) WriteOutput(f, w);
}

void FossilPortReset(int index) {
  if (index < 0 || index >= kComPorts) return;
  fossils[index] = FossilPort{};
  MarkBusy(index);
  if (ComWire* w = BoardPort(index)) {
    // The speed the host left the line at (the UART's divisor when it was
    // wired): one the code table cannot name (57600, 115200) is reported
    // as 38400 but still runs at its own rate.
    fossils[index].params = (BaudCode(w->baud) << 5) | 0x03;
    fossils[index].divisor = w->uart.divisor;
  }
}

void SetFossilResident(bool on) { resident = on; }

void FossilInt14(Registers& r) {
  if (!resident) return;
  ComWire* w = BoardPort(r.dx);
  if (!w) return;   // no driver for a port without a line (or a bad number)
  int index = r.dx;
  FossilPort& f = fossils[index];
  switch (r.ah()) {
    case 0x00:   // set speed and line parameters
      f.params = r.al();
      f.divisor = uint16_t(115200 / kCodeBaud[f.params >> 5]);
      r.ax = Status(f, *w);
      break;
    case 0x01: {   // transmit, waiting for room
      uint8_t ch = r.al();
      bool room = WaitFor(*w, [&] { return f.out.Free() > 0; });
      if (room) QueueOutput(f, *w, ch);
      Refresh();
      r.ax = Status(f, *w) | (room ? 0 : 0x8000);   // bit 15: timed out
      break;
    }
    case 0x02:   // receive, waiting for a character
      if (WaitFor(*w, [&] { return !f.in.Empty(); })) {
        r.ax = f.in.Take();
        MaybeResume(f, *w);
      } else {
        r.ax = 0x87FF;   // time-out: error bits set
      }
      break;
    case 0x03:   // status
      Refresh();
      r.ax = Status(f, *w);
      break;
    case 0x04:   // initialise
      f.active = true;
      r.ax = 0x1954;
      r.bx = 0x051B;   // revision 5, highest function 1Bh
      break;
    case 0x05:   // deinitialise: input goes back to the UART
      f.active = false;
      break;
    case 0x06:   // DTR
      if (r.al() == 0) w->line->Hangup();
      break;
    case 0x09:   // purge output
      f.out.Clear();
      break;
    case 0x0A:   // purge input
      f.in.Clear();
      MaybeResume(f, *w);
      break;
    case 0x0B:   // transmit without waiting
      if (f.out.Free() > 0) {
        QueueOutput(f, *w, r.al());
        Refresh();
        r.ax = 1;
      } else {
        r.ax = 0;
      }
      break;
    case 0x0F:   // flow control
      f.flow = r.al() & (kObeyXon | kCtsRts | kSendXon);
      if (!(f.flow & kObeyXon)) f.remoteXoff = false;
      break;
    case 0x1B:   // driver information
      FillInfo(f, r);
      break;
    default:
      break;
  }
  MarkBusy(index);
}

}  // namespace pc
