// A host directory for end-to-end runs of the built programs: PLAYER.DAT,
// OV.cfg, Int.dat and the account files in a temporary directory, and a
// headless run of OakVault in it (local keys from a file, or a caller on a
// socket pair wired to COM1).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/sockets.h"
#include "support/tmpdir.h"

namespace e2e {

struct Player {
  int32_t gold = 0;
  int16_t level = 5;
  int16_t gems = 0;
  uint16_t horse = 0;
  int16_t kids = 0;
};

class VaultHost {
 public:
  VaultHost();    // empty temporary directory with OV.cfg and Int.dat (5)
  VaultHost(const VaultHost&) = delete;
  VaultHost& operator=(const VaultHost&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void Remove(const std::string& name) const;

  // PLAYER.DAT: one record per player; the bytes the module does not know
  // carry a fixed pattern.
  void SetPlayers(const std::vector<Player>& players) const;
  Player Record(int index) const;
  uint8_t RecordByte(int index, int offset) const;

  // Account files: six values as CR LF lines, and read back (empty when
  // there is no such file).
  void SetAccount(const std::string& fileName, const std::vector<long>& values) const;
  std::vector<long> Account(const std::string& fileName) const;

 private:
  TempDir tmp_{"vault_e2e"};
  std::string dir_ = tmp_.Path();
};

// The caller's end of a remote session. What the caller sends before the
// driver has opened the port is lost, as on a real line: wait for a prompt
// first. A telnet caller's end takes the server's telnet commands out of
// what it receives and keeps them apart.
class Caller {
 public:
  explicit Caller(int fd, bool telnet = false) : fd_(fd), telnet_(telnet) {}
  void Send(const std::string& bytes);
  // Reads what the module sends until text has appeared (true) or the line
  // closes (false).
  bool WaitFor(const std::string& text);
  // Like WaitFor, but only text after the end of the last match of
  // WaitForNext counts, so that a screen drawn again is waited for anew.
  bool WaitForNext(const std::string& text);
  void Hangup();
  const std::string& Received() const { return received_; }
  const std::string& Raw() const { return raw_; }            // bytes as they came
  const std::string& Commands() const { return commands_; }  // telnet commands
  void Drain();    // whatever is left after the program ended
  int Fd() const { return fd_; }
  // Takes in one block of bytes from the line (false at its end).
  bool ReadSome();
  void Take(const char* bytes, size_t n);

 private:
  int fd_;
  bool telnet_;
  size_t mark_ = 0;
  std::string received_, raw_, commands_;
  std::string pending_;   // a telnet command cut between two reads
};

// A caller's part as prompts and answers: each answer is sent once its
// prompt has arrived (after the previous prompt). Play returns the first
// prompt that never came, empty when all did.
using Script = std::vector<std::pair<std::string, std::string>>;
std::string Play(Caller& caller, const Script& script);

// The caller's part of a whole visit: an account opened for the fee (or
// the welcome back), a deposit and a withdrawal of gold and of gems, the
// children left in the nursery (and taken back again when kidsBack), and
// the end with Q. No amount may be 1, which means "all".
struct Moves {
  bool opens = false;
  int32_t depositGold = 0, withdrawGold = 0, depositGems = 0, withdrawGems = 0;
  bool kidsBack = false;
};
Script MovesScript(const Moves& m);
// The same answers typed at the local keyboard, in order (see Typed).
std::string ScriptKeys(const Script& script);

// How often what occurs in text.
int Count(const std::string& text, const std::string& what);

struct Session {
  std::string name = "Bob";     // drop file line 6
  int record = 0;
  bool fairy = false;
  int minutes = 60;
  int graphics = 3;
  std::string date = "2024-01-01";   // a Monday
  std::string keys;             // raw local key bytes (see Typed)
  double clockRate = 0;         // PC_CLOCK_RATE when above 0
  bool remote = false;          // a caller on COM1
  std::function<void(Caller&)> caller;   // what the caller does
  std::vector<std::string> args;         // default: node 1 and the directory
  bool writeDrop = true;
  bool fossil = false;          // drop file line 12 "FOSSIL" instead of "INTERNAL"
  std::vector<std::string> env;          // further settings, "NAME=value" (replacing one of that name)
  // The connection on COM1: empty for a socket pair handed over as fd:N
  // (options such as ",paced,baud=2400" for one with those options),
  // "stdio" for one that is the program's standard input and output;
  // otherwise the PC_COM1 setting, and connect makes the caller's end.
  std::string line;
  std::function<int()> connect;
  bool telnet = false;          // the caller speaks telnet
  // The test keeps its own copy of the program's end of the socket pair
  // until the program has exited, so that only a hang-up by the program
  // (not the close at its exit) shows as the end of the line.
  bool holdProgramEnd = false;
  // A program the run goes through, with its options (valgrind, say):
  // the full path first; OakVault and its command line follow.
  std::vector<std::string> wrapper;
  // Called with the program's process once it runs, before the test waits
  // for its end (in a remote run after the caller's part).
  std::function<void(int pid)> running;
};

struct Outcome {
  int exitCode = -1;       // 128 + signal when killed
  std::string console;     // everything written to the local console
  std::string remote;      // everything the caller received
  std::string raw;         // the caller's bytes as they came over the line
  std::string commands;    // telnet commands the caller received
  bool hungUpByProgram = false;   // with holdProgramEnd: the program ended the line
  int programEndFlags = -1;       // with holdProgramEnd: its file status flags after the exit
};

// Keys typed at the local keyboard in a headless run arrive all at once,
// and a key wait that finds a second key waiting returns that one: each
// key is therefore given twice.
std::string Typed(const std::string& keys);

Outcome RunVault(const VaultHost& host, const Session& s);

// A returning player's session: PLAYER.DAT with one player, the account
// #Bob.act, and the keys typed (each given twice, see Typed).
struct Visit {
  Player player;
  std::vector<long> account;
  std::string keys;
  bool fairy = false;
};
Outcome PlayVisit(const VaultHost& host, const Visit& v);

// Runs a program with exactly the environment env and waits; its standard
// output comes back in output. Returns the exit code (128 + signal).
int RunProgram(const std::vector<std::string>& args, const std::string& cwd,
               const std::vector<std::string>& env, std::string& output);

// A returning player's remote session: PLAYER.DAT with one player of 300
// gold at level 5, the account #Bob.act, and a caller on COM1.
Session RemoteVisit(const VaultHost& host, const std::vector<long>& account);

// Row 25 of the local screen as the program left it in PC_SCREEN: its text
// (the dump's first 25 lines) or its attributes in hex (the 25 lines after
// the blank one that follows).
std::string StatusRow(const VaultHost& host, bool attributes = false);

// A remote session on a socket pair, started without waiting for it: the
// program runs as node `node` (INFO.<node>, and keys, console log and
// screen files of its own, so that many nodes can share one directory);
// the test holds the caller's end in callerFd. s.remote, s.line and
// s.caller are not used.
struct RunningVault {
  int pid = -1;
  int callerFd = -1;
};
RunningVault StartRemote(const VaultHost& host, const Session& s, int node);
// Waits for a started program (the caller's end stays the test's to
// close); the exit code, 128 + signal when it was killed.
int WaitVault(const RunningVault& run);

// The drop file INFO.<node> a session starts with.
std::string DropFileText(const Session& s);

// A drop file's text with its minutes line (line 5) emptied: every
// session writes the minutes it has left, so states of the files compare
// without them.
std::string WithoutMinutes(const std::string& drop);

// The save journals (<name>.jnl) in the directory: steps a stopped
// session left for the next session of their files.
std::vector<std::string> Journals(const VaultHost& host);

// The drop file lines after a run.
std::vector<std::string> DropLines(const VaultHost& host, int node = 1);

// The file calls a run traced with PC_FAULT_TRACE, one a line: its number,
// the call, the name it was made on.
struct TracedCall {
  long n = 0;
  std::string call, name;
  bool NameEndsWith(const std::string& end) const {
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  }
};
std::vector<TracedCall> FaultTrace(const std::string& text);

// Connects to a loopback port once something listens there (-1 after a
// long bounded wait).
int ConnectWhenListening(int port);

}  // namespace e2e
