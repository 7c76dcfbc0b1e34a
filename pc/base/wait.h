// The machine's waiting, in one place. The program polls (its key wait is
// a busy loop); the machine decides when that loop may block and for how
// long. It blocks when the program gives its time away (INT 28h, INT 2Fh
// AX=1680h, the DESQview pause) or when its loop has made a few passes in
// which nothing changed, and then in one poll on everything that can wake
// it: every wired line, the console's keys, and signals (a self-pipe). The
// time-out is the next moment the program could see a change without any
// descriptor saying so: the next tick of the clock the program reads, a
// paced line's next character time, a redraw that is due, the end of a
// Delay. Input wakes it at once; no line is read on a timer.
#pragma once
#include <cstdint>

namespace pc {

// What the machine knows at a wait, all times host CLOCK_MONOTONIC ns.
struct WaitFacts {
  bool gaveTime = false;     // the program gave its time away (else it spins)
  int quietPasses = 0;       // passes in a row in which nothing changed
  // Something the program has to see at its next pass: a key queued,
  // input it has not looked at, a signal's request, a carrier change.
  bool pending = false;
  // Bytes move in the next pass although no descriptor announces them (an
  // interrupt waiting for the CPU, a UART's bytes to send or its character
  // time-out counting), and the waits in a row that found them so.
  bool inFlight = false;
  int inFlightWaits = 0;
  // Some line has no descriptor: its input can come without a wake-up.
  bool blind = false;
  // The console's keys come through a descriptor (a terminal, a keyboard
  // file): the program's next keyboard test must see a key typed now.
  bool keyboard = false;
  int64_t now = 0;
  // Moments something changes that no descriptor announces; -1 for none.
  int64_t nextCharAt = -1;   // a paced line's next character time
  int64_t clockAt = -1;      // the next tick of the clock the program reads
  int64_t redrawAt = -1;     // a display's redraw that is due
  int64_t deadline = -1;     // the waiting call's own end (Delay, a FOSSIL wait)
};

// Passes without a change after which a spinning loop blocks.
constexpr int kWaitSpinPasses = 8;
// Waits in a row that may pass without a sleep while bytes are in flight:
// an interrupt the program keeps masked must not make the machine spin.
constexpr int kWaitInFlightWaits = 64;
// Waits that end after a caller's bytes came in before the machine sleeps
// again: a pass of the program's key wait may wait three times before it
// looks at what the serial port received (its keyboard test, then its time
// slice, which under OS/2 is two calls: INT 2Fh AX=1680h and INT 28h).
constexpr int kWaitArrivalWaits = 3;
// The longest sleep while input can come that no descriptor announces.
constexpr int64_t kWaitBlindNs = 5000000;
// The sleep when nothing at all is due: whatever changes unannounced (a
// program's clock the machine does not keep, as a test's) is seen this
// late at worst.
constexpr int64_t kWaitLongestNs = 100000000;

// Which tick of the BIOS clock the machine wakes at while the program
// reads the clock and nothing else is due. The program's visible use of
// the clock is its time display, which moves once a second (every 18 or
// 19 ticks: 1573040 ticks a day); its timers run for seconds and minutes.
// Waking at every tick would cost 18 wake-ups a second; instead the
// machine learns at which tick the display moves (it wakes at each tick
// until a wake shows a change), then wakes 18 ticks after that change and,
// if nothing moved yet, at the 19th. With no display at all it looks once
// a second, so a timer falls due at most a second late.
class WaitClock {
 public:
  static constexpr uint32_t kTicksPerSecondLow = 18, kTicksPerSecondHigh = 19;
  // The tick to wake at, given the tick now and whether the passes since
  // the previous call (woken by its tick) changed something visible.
  uint32_t Next(uint32_t now, bool changed);

 private:
  enum Mode { kStart, kLearning, kLocked, kHeartbeat };
  Mode mode_ = kStart;
  uint32_t anchor_ = 0;   // the tick of the last change (locked), or where learning began
};

// How long the machine may block, in nanoseconds: 0 not at all, else until
// that time has passed or a descriptor or a signal wakes it.
int64_t WaitSleepNs(const WaitFacts& f);

// Whether a wait polls the descriptors. One that sleeps does, and so does
// every wait while the program is busy (it gave its time away, something
// is pending or in flight, its last pass changed something) or while the
// console has keys to read. The quiet passes of a spinning loop before its
// sleep do not: that sleep's poll, a few passes on, sees at once whatever
// came on the lines meanwhile, and each of those passes is then a pass of
// the hardware without a system call.
bool WaitPollsDescriptors(const WaitFacts& f, int64_t sleepNs);

// The program gave its time away: blocks as long as nothing can change.
void WaitIdle();
// One pass of the program's polling loop (a keyboard test): counts the
// passes without a change and blocks after a few of them.
void WaitPolled();
// Blocks until the host's monotonic clock reaches deadline (ns), or less
// when something wakes it; for Delay and the FOSSIL driver's waits.
void WaitUntil(int64_t deadline);
// Something the program will see changed (bytes moved, a key, a carrier).
void WaitNoteChange();
// The program read a clock (ticks, time of day, Delay's milliseconds).
void WaitNoteClockRead();
// From a signal handler: ends a sleep at once (async-signal-safe).
void WaitWakeFromSignal();

// The CPU's side (cpu.h): delivers pending hardware interrupts now if the
// interrupt flag is set. The rooms below the hardware call it where the
// program's read gives the CPU a chance (the BIOS tick count).
void ServiceInterrupts();

// What ended the last wait: it did not sleep (the poll only looked), a
// descriptor became ready, a signal came, or its time ran out.
enum class WaitEnd { kLooked, kDescriptor, kSignal, kTime };
WaitEnd WaitLastEnd();

}  // namespace pc
