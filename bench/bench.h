// What the benchmarks share: a host directory with players, remote
// sessions of OakVault on the far end of a socketpair (PC_COM1=fd:3,
// PC_CONSOLE=none) and the figures read from /proc.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// One session: the child process and the caller's end of its line.
struct Session {
  pid_t pid = -1;
  int sock = -1;
  std::string seen;   // everything the caller has received
};

// Set by SIGINT/SIGTERM: the benchmarks stop and clean up.
extern volatile std::sig_atomic_t interrupted;
void InstallInterruptHandler();

// A temporary host directory for nodes 1..players: PLAYER.DAT with one
// record each, an account "#Ben<n>.act" visited before (so each session
// greets with "Welcome back"), INFO.<n> on COM1, OV.cfg and Int.dat.
// Returns the directory with a trailing slash, empty on failure.
std::string MakeHostDir(int players);
void RemoveDir(const std::string& dir);

// How a program's line reaches it: a socket pair, or a TCP connection
// over the loopback (both ends with TCP_NODELAY).
enum class Wire { kSocketPair, kTcp };
const char* WireName(Wire w);
// A connected pair of descriptors of that kind: mine for the benchmark
// (non-blocking), theirs for the program (close-on-exec both).
bool MakeWire(Wire w, int& mine, int& theirs);

// What a started program gets besides its line as fd 3.
struct Launch {
  Wire wire = Wire::kSocketPair;
  std::string line = "fd:3";   // OakVault's PC_COM1
  int tty = -1;                // the console's terminal (else PC_CONSOLE=none)
};
// Starts OakVault for a node; false when it could not.
bool StartSession(Session& s, const std::string& dir, int node, const Launch& how = {});
// Starts a reference program (ECHO_BLOCKING_BIN, ECHO_POLLING_BIN,
// PACED_WRITER_BIN) with its arguments.
bool StartReference(Session& s, const char* path, Wire wire, const std::vector<std::string>& args = {});
// Ends a session: closes the line (the caller hangs up) and reaps the
// child, killing it when it does not end within the grace time.
void StopSessions(std::vector<Session>& sessions, int graceMs);

// Runs a measurement over n sessions in a fresh host directory for n
// players, and as many more slots for reference programs; the sessions
// (started by the body) are stopped and the directory removed whatever
// the body returns. False when the body fails or is interrupted.
using SessionBody = std::function<bool(std::vector<Session>&, const std::string& dir)>;
bool WithSessions(int n, const SessionBody& body, int references = 0);

// Reads what is there within timeoutMs; returns the number of bytes read.
size_t Pump(Session& s, int timeoutMs);
// Reads from every session that has something within timeoutMs.
void PumpAll(std::vector<Session>& sessions, int timeoutMs);
bool WaitFor(Session& s, const std::string& text, size_t from, int timeoutMs = 10000);
void Send(Session& s, const std::string& keys);

// Raises the limit of open descriptors for that many sessions (each
// holds the caller's end of its line here); false when it cannot.
bool RaiseFileLimit(int sessions);

// CPU time of a process in nanoseconds (schedstat); resident memory in kB,
// all of it (VmRSS) and the part no other process shares (private pages).
uint64_t CpuNs(pid_t pid);
long RssKb(pid_t pid);
long PrivateKb(pid_t pid);

// The cores this process may run on; Pin moves a process (0: this one)
// to one of them, Unpin gives this one all of them back.
std::vector<int> Cores();
bool Pin(pid_t pid, int core);
void Unpin();

// Where a comparison runs: the benchmark on one core, the programs it
// compares together on another (each wake costs them the same), and a
// third core for a reference that spins (-1 where the host has too few).
// The cores are the quietest of this process's set when it is asked.
struct Placement {
  int bench = -1, programs = -1, spinner = -1;
};
Placement QuietPlacement();
// Pins the benchmark and the programs compared (and the spinner, when
// given and there is a core for it); false when one could not be moved.
bool Place(const Placement& p, const std::vector<pid_t>& programs, pid_t spinner = -1);
// "benchmark on core A, programs on core B" for the figures' headings.
std::string PlacementName(const Placement& p);

// Sorts and returns the middle value (0 for none), or the value below
// which the fraction p of the values lie.
double Median(std::vector<double>& v);
double Percentile(std::vector<double>& v, double p);
// a / b as a ratio, 0 when b is 0.
inline double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Sends key and waits until echo has come after what was there; the time
// it took in ms, or a negative value on time-out.
double EchoMs(Session& s, const std::string& key, const std::string& echo);
// The key typed at the deposit prompt: a digit and a backspace in turn
// (i even: the digit), and the echo OakVault (oak) or an echo program
// answers it with.
std::string TypedKey(int i);
std::string TypedEcho(int i, bool oak);

// A program measured beside others in the same window.
struct Subject {
  Session* s;
  bool oak;                  // an OakVault session (its echo of a backspace differs)
  std::vector<double> ms;    // key to echo of each key dealt to it
  uint64_t cpuNs = 0;        // CPU it used over the whole window
  Subject(Session* session, bool isOak) : s(session), oak(isOak) {}
};
// Deals keys (TypedKey) to the subjects in turn for rounds rounds, so that
// the host's changes over the window fall on all of them alike; who goes
// first moves on by one each round. Each key is sent at least pause after
// the key before it (to any subject), each round at least period after the
// one before. False when an echo does not come.
bool DealKeys(std::vector<Subject>& subjects, int rounds, Clock::duration pause,
              Clock::duration period);

// Brings a session from its start to the deposit prompt, where ReadLine
// echoes each digit and backspace.
bool ToDepositPrompt(Session& s);
// The same from the main menu.
bool MenuToDepositPrompt(Session& s);
// At the main menu: sends count unknown keys at once, each of which
// redraws the menu, and reads until that many redraws have come; false
// when they stop coming for timeoutMs.
bool RedrawMenus(Session& s, int count, int timeoutMs);
double Milliseconds(Clock::duration d);
inline const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

int RunSessionBench();
int RunWireBench();
int RunTypingBench(int sessions);
int RunScaleBench(int sessions);
int RunLineBench();
int RunPacedBench();

}  // namespace bench
