/*
 * Runs the built program as a child process against a temporary host directory and gathers what it
 * leaves behind. VaultHost lays out the input files; RunVault turns a Session into drop file,
 * environment and command line, starts the child, plays the caller's part on one end of a line and
 * returns an Outcome. Files are written before the fork, and the line is read to its end before
 * the wait, so that neither side blocks the other. StartRemote does the first half alone, which
 * lets several nodes run at once until WaitVault collects them.
 */
#include "e2e/vault_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kRecordSize = 236;
// A run that waits for keys that never come is ended by this alarm.
constexpr unsigned kWatchdogSecs = 90;

// Copies the raw bytes of v in host byte order; T decides how many, so the types of the Player
// fields fix the record layout. memcpy is needed because offsets such as 109 and 127 are not
// aligned. offset + sizeof v must stay within rec.
template <typename T>
void Put(std::string& rec, int offset, T v) {
  std::memcpy(&rec[offset], &v, sizeof v);
}

template <typename T>
T Get(const std::string& rec, int offset) {
  T v;
  std::memcpy(&v, &rec[offset], sizeof v);
  return v;
}

// Starts a program in cwd with exactly the environment env; closeFd is
// closed in the child, outFd (when not -1) takes its standard output and
// inFd (when not -1) its standard input; keepFd (when not -1) is made
// inheritable in the child only.
pid_t Start(std::vector<std::string> args, const std::string& cwd,
            std::vector<std::string> env, int closeFd, int outFd, int inFd = -1,
            int keepFd = -1) {
  // Everything the child needs is made before the fork: tests fork from
  // several threads at once, and a child of a threaded process that
  // allocates may find the allocator's lock held for ever by a thread
  // that is not there.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A pending alarm survives execve, so the limit holds for the program itself; a run ended by
    // it reports 128 + SIGALRM.
    alarm(kWatchdogSecs);
    if (closeFd >= 0) close(closeFd);
    // Clearing the flag after the fork touches the child's table alone, so the parent's copy stays
    // close-on-exec for programs that other threads start.
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    if (outFd >= 0) dup2(outFd, STDOUT_FILENO);
    if (inFd >= 0) dup2(inFd, STDIN_FILENO);
    // _exit leaves out the exit handlers and stream buffers copied from the test process, which
    // exit would run and flush a second time. 126 means the directory was not entered, 127 that
    // the program was not started.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The exit code of an ended program, 128 + signal when it was killed.
int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return ExitCode(status);
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, const std::string& cwd,
               const std::vector<std::string>& env, std::string& output) {
  // The output file has no name from the start: nothing is left behind.
  std::string name = fs::temp_directory_path() / "vault_out.XXXXXX";
  // mkstemp fills in the X's inside name, so unlink gets the real path. A pipe could fill up and
  // stall the child here, since nothing is read until Wait returns.
  int fd = mkstemp(name.data());
  unlink(name.c_str());
  int code = Wait(Start(args, cwd, env, -1, fd));
  // The child wrote through the same open file description, so the offset stands at the end of its
  // output and reading from there would give nothing.
  lseek(fd, 0, SEEK_SET);
  output.clear();
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) output.append(buf, size_t(n));
  close(fd);
  return code;
}

VaultHost::VaultHost() {
  Write("OV.cfg", dir_ + "/\r\n" + dir_ + "/\r\n");
  Write("Int.dat", "5\r\n");
}

void VaultHost::Write(const std::string& name, const std::string& content) const {
  std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << content;
}

std::string VaultHost::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool VaultHost::Exists(const std::string& name) const { return fs::exists(Path(name)); }

void VaultHost::Remove(const std::string& name) const { fs::remove(Path(name)); }

void VaultHost::SetPlayers(const std::vector<Player>& players) const {
  std::string data;
  for (size_t i = 0; i < players.size(); ++i) {
    std::string rec(kRecordSize, '\0');
    // Byte b of record i is (13b + 5i + 33) mod 256, so neighbouring records differ: byte 2 is 59
    // in record 0 and 64 in record 1. The fields below, and the bytes at 155 and 170, overwrite
    // the pattern.
    for (int b = 0; b < kRecordSize; ++b) rec[b] = char(b * 13 + int(i) * 5 + 0x21);
    const Player& p = players[i];
    Put(rec, 109, p.gold);
    Put(rec, 127, p.level);
    rec[155] = 1;
    Put(rec, 156, p.gems);
    rec[170] = 1;
    Put(rec, 180, p.horse);
    Put(rec, 210, p.kids);
    data += rec;
  }
  Write("PLAYER.DAT", data);
}

Player VaultHost::Record(int index) const {
  // With one player the file has 236 bytes: index 1 yields an empty rec and so a default Player
  // with level 5, while index 2 starts at 472, past the end, and substr throws.
  std::string rec = Read("PLAYER.DAT").substr(size_t(index) * kRecordSize, kRecordSize);
  Player p;
  if (rec.size() < size_t(kRecordSize)) return p;
  p.gold = Get<int32_t>(rec, 109);
  p.level = Get<int16_t>(rec, 127);
  p.gems = Get<int16_t>(rec, 156);
  p.horse = Get<uint16_t>(rec, 180);
  p.kids = Get<int16_t>(rec, 210);
  return p;
}

uint8_t VaultHost::RecordByte(int index, int offset) const {
  return uint8_t(Read("PLAYER.DAT").at(size_t(index) * kRecordSize + offset));
}

void VaultHost::SetAccount(const std::string& fileName, const std::vector<long>& values) const {
  std::string s;
  for (long v : values) s += std::to_string(v) + "\r\n";
  Write(fileName, s);
}

std::vector<long> VaultHost::Account(const std::string& fileName) const {
  std::vector<long> values;
  if (!Exists(fileName)) return values;
  std::istringstream in(Read(fileName));
  for (long v; in >> v;) values.push_back(v);
  return values;
}

void Caller::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

bool Caller::ReadSome() {
  if (fd_ < 0) return false;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) return false;
  Take(buf, size_t(n));
  return true;
}

// raw_ keeps the bytes unchanged, while a telnet line is split into data and commands through
// pending_, which carries an unfinished command over to the next call.
void Caller::Take(const char* bytes, size_t n) {
  raw_.append(bytes, n);
  if (!telnet_) {
    received_.append(bytes, n);
    return;
  }
  constexpr char kIac = char(0xFF), kSb = char(0xFA), kSe = char(0xF0);
  pending_.append(bytes, n);
  size_t i = 0;
  while (i < pending_.size()) {
    if (pending_[i] != kIac) {
      received_ += pending_[i++];
      continue;
    }
    if (i + 1 >= pending_.size()) break;
    char verb = pending_[i + 1];
    size_t len = 2;
    // A doubled IAC stands for one data byte 0xFF.
    if (verb == kIac) {
      received_ += kIac;
      i += 2;
      continue;
    }
    // 0xFB to 0xFE are WILL, WONT, DO and DONT, which carry an option byte; the unsigned cast
    // keeps the comparison right where char is signed.
    if (uint8_t(verb) >= 0xFB) {
      len = 3;
    } else if (verb == kSb) {
      // A subnegotiation runs up to and including IAC SE: for FF FA 18 01 FF F0 at i = 0, end is 4
      // and len 6.
      size_t end = pending_.find(std::string{kIac, kSe}, i + 2);
      if (end == std::string::npos) break;
      len = end + 2 - i;
    }
    if (i + len > pending_.size()) break;
    commands_ += pending_.substr(i, len);
    i += len;
  }
  // The bytes before i have been sorted out; a tail left by one of the breaks waits for more.
  pending_.erase(0, i);
}

// Searches from the start of received_ and leaves mark_ alone, so text that came long ago
// satisfies it at once.
bool Caller::WaitFor(const std::string& text) {
  while (received_.find(text) == std::string::npos)
    if (!ReadSome()) return false;
  return true;
}

bool Caller::WaitForNext(const std::string& text) {
  size_t pos;
  while ((pos = received_.find(text, mark_)) == std::string::npos)
    if (!ReadSome()) return false;
  // Found at 40, the 13 characters of "Press any key" put mark_ at 53, where the next search
  // begins.
  mark_ = pos + text.size();
  return true;
}

void Caller::Hangup() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void Caller::Drain() {
  while (ReadSome()) {
  }
  Hangup();
}

std::string Play(Caller& caller, const Script& script) {
  for (const auto& [prompt, answer] : script) {
    if (!caller.WaitForNext(prompt)) return prompt;
    caller.Send(answer);
  }
  return "";
}

Script MovesScript(const Moves& m) {
  const std::string pause = "Press any key";
  Script s;
  // For a returning player the first step sends nothing; it moves the mark past the greeting, so
  // the pause after it is the one answered.
  if (m.opens) s = {{"Y/n", "Y"}, {pause, " "}};
  else s = {{"Welcome back", ""}, {pause, " "}};
  auto cache = [&](const char* key, const std::string& menu, int32_t in, int32_t out) {
    Script more = {{"Oak Vault Menu", key},
                   {menu, "D"},
                   {"How much would you like to deposit?", std::to_string(in) + "\r"},
                   {pause, " "},
                   {menu, "W"},
                   {"How much would you like to withdraw?", std::to_string(out) + "\r"},
                   {pause, " "},
                   {menu, "Q"}};
    s.insert(s.end(), more.begin(), more.end());
  };
  cache("M", "Gold Cache Menu", m.depositGold, m.withdrawGold);
  cache("G", "Gem Cache Menu", m.depositGems, m.withdrawGems);
  Script nursery = {{"Oak Vault Menu", "N"}, {"Nursery Menu", "D"}, {pause, " "}};
  if (m.kidsBack) nursery.insert(nursery.end(), {{"Nursery Menu", "W"}, {pause, " "}});
  nursery.insert(nursery.end(), {{"Nursery Menu", "Q"}, {"Oak Vault Menu", "Q"}});
  s.insert(s.end(), nursery.begin(), nursery.end());
  return s;
}

// The prompts are dropped and the answers doubled: "D" and "250\r" become DD225500 and two
// carriage returns.
std::string ScriptKeys(const Script& script) {
  std::string keys;
  for (const auto& step : script) keys += step.second;
  return Typed(keys);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<TracedCall> FaultTrace(const std::string& text) {
  std::vector<TracedCall> calls;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TracedCall c;
    fields >> c.n >> c.call;
    // The rest of the line is the name, spaces included: "12 open a b.act" gives 12, open and "a
    // b.act".
    std::getline(fields >> std::ws, c.name);
    calls.push_back(c);
  }
  return calls;
}

std::string Typed(const std::string& keys) {
  std::string out;
  for (char c : keys) out += std::string(2, c);
  return out;
}

namespace {

// With the program's end of the line held by the test too, the caller
// reads until the program has exited; an end of the line seen before that
// can only be the program's own hang-up.
bool ReadUntilExit(Caller& caller, pid_t pid, int& exitCode) {
  bool ended = false;
  for (;;) {
    int status = 0;
    // Asking without blocking lets the loop go on reading; a program stuck in a write on a full
    // line would not exit.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      exitCode = ExitCode(status);
      break;
    }
    pollfd p{caller.Fd(), POLLIN, 0};
    // Once the line has ended, poll would return at once, so the loop sleeps 50 ms instead of
    // spinning until the exit.
    if (!ended && poll(&p, 1, 50) > 0) ended = !caller.ReadSome();
    else if (ended) poll(nullptr, 0, 50);
  }
  // The rest, without waiting: end of file now means a hang-up as well.
  int flags = fcntl(caller.Fd(), F_GETFL);
  // The test still holds the program's end, so a blocking read on a line not hung up would never
  // return.
  fcntl(caller.Fd(), F_SETFL, flags | O_NONBLOCK);
  if (!ended) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(caller.Fd(), buf, sizeof buf);
      if (n > 0) {
        caller.Take(buf, size_t(n));
        continue;
      }
      ended = n == 0;
      break;
    }
  }
  caller.Hangup();
  return ended;
}

// The program's own files of a node: node 1 uses the plain names.
std::string NodeSuffix(int node) { return node == 1 ? "" : "." + std::to_string(node); }

// The settings every headless run gets.
std::vector<std::string> BaseEnv(const VaultHost& host, const Session& s, int node) {
  const std::string suffix = NodeSuffix(node);
  return {
      "PATH=/usr/bin:/bin",
      "PC_CONSOLE=none",
      "PC_KEYBOARD=" + host.Path("keys" + suffix),
      "PC_SCREEN=" + host.Path("screen" + suffix + ".txt"),
      "PC_CONSOLE_LOG=" + host.Path("console" + suffix + ".log"),
      "PC_DATE=" + s.date,
      "PC_TIME=12:00:00",
  };
}

// Further settings; one named like a setting already there replaces it.
void AddSettings(std::vector<std::string>& env, const std::vector<std::string>& more) {
  for (const std::string& setting : more) {
    // The name keeps its '=', so PC_COM1= does not match a setting PC_COM10=. A setting must have
    // an '=': without one the name is empty and the first entry is replaced.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    auto same = std::find_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    if (same != env.end()) *same = setting;
    else env.push_back(setting);
  }
}

// The command line: s.args, or the node and the directory.
std::vector<std::string> ProgramArgs(const VaultHost& host, const Session& s, int node) {
  std::vector<std::string> args = s.wrapper;
  args.push_back(OAKVAULT_BIN);
  if (s.args.empty()) {
    args.push_back(std::to_string(node));
    args.push_back(host.Dir());
  } else {
    args.insert(args.end(), s.args.begin(), s.args.end());
  }
  return args;
}

}  // namespace

std::vector<std::string> Journals(const VaultHost& host) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(host.Dir())) {
    const std::string name = entry.path().filename();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jnl") == 0) found.push_back(name);
  }
  return found;
}

std::string WithoutMinutes(const std::string& drop) {
  size_t at = 0;
  for (int line = 0; line < 4 && at != std::string::npos; ++line) {
    at = drop.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  size_t end = at == std::string::npos ? at : drop.find('\r', at);
  return end == std::string::npos ? drop : drop.substr(0, at) + drop.substr(end);
}

std::string DropFileText(const Session& s) {
  return std::to_string(s.record) + "\r\n" + std::to_string(s.graphics) + "\r\nRIP NO\r\n" +
         (s.fairy ? "FAIRY YES" : "FAIRY NO") + "\r\n" + std::to_string(s.minutes) + "\r\n" +
         s.name + "\r\nTest\r\nCaller\r\n" + (s.remote ? "1" : "0") + "\r\n38400\r\n7\r\n" +
         (s.fossil ? "FOSSIL" : "INTERNAL") + "\r\nVale test edition\r\nCLEAN MODE OFF\r\n";
}

Outcome RunVault(const VaultHost& host, const Session& s) {
  if (s.writeDrop) host.Write("INFO.1", DropFileText(s));
  host.Write("keys", s.keys);
  host.Remove("console.log");
  int fds[2] = {-1, -1};
  // A socket pair for fd:N, or as the program's standard input and output.
  bool stdio = s.remote && s.line == "stdio";
  bool options = !s.line.empty() && s.line[0] == ',';
  bool pair = s.remote && (s.line.empty() || options || stdio);
  if (pair && socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};

  std::vector<std::string> env = BaseEnv(host, s, 1);
  if (s.clockRate > 0) env.push_back("PC_CLOCK_RATE=" + std::to_string(s.clockRate));
  // With fds[1] as 6 and the line ",paced,baud=2400" the setting is PC_COM1=fd:6,paced,baud=2400;
  // "stdio" takes the second branch and is passed as it is.
  if (pair && !stdio) env.push_back("PC_COM1=fd:" + std::to_string(fds[1]) + (options ? s.line : ""));
  else if (s.remote) env.push_back("PC_COM1=" + s.line);
  // Comes last so that a session can replace the settings above, PC_COM1 included.
  AddSettings(env, s.env);
  std::vector<std::string> args = ProgramArgs(host, s, 1);

  // The child closes the caller's end: if it kept a copy, the caller's hang-up would not reach the
  // program as the end of the line.
  pid_t pid = Start(args, host.Dir(), env, fds[0], stdio ? fds[1] : -1, stdio ? fds[1] : -1);
  Outcome out;
  if (!s.remote) {
    if (s.running) s.running(pid);
    out.exitCode = Wait(pid);
  } else {
    // The caller sees the end of the line once no copy of the program's end is open, so the test
    // gives up its own here unless told to hold it.
    if (pair && !s.holdProgramEnd) close(fds[1]);
    Caller caller(pair ? fds[0] : s.connect ? s.connect() : -1, s.telnet);
    if (caller.Fd() < 0) kill(pid, SIGKILL);   // no caller: the program would wait for one
    if (s.caller) s.caller(caller);
    if (s.running) s.running(pid);
    if (s.holdProgramEnd) {
      out.hungUpByProgram = ReadUntilExit(caller, pid, out.exitCode);
      // File status flags belong to the open file description both processes share, so this copy
      // shows how the program left them.
      out.programEndFlags = fcntl(fds[1], F_GETFL);
      close(fds[1]);
    } else {
      caller.Drain();
      out.exitCode = Wait(pid);
    }
    out.remote = caller.Received();
    out.raw = caller.Raw();
    out.commands = caller.Commands();
  }
  out.console = host.Read("console.log");
  return out;
}

RunningVault StartRemote(const VaultHost& host, const Session& s, int node) {
  const std::string suffix = NodeSuffix(node);
  if (s.writeDrop) host.Write("INFO." + std::to_string(node), DropFileText(s));
  host.Write("keys" + suffix, s.keys);
  host.Remove("console" + suffix + ".log");
  // Both ends stay out of every other program the test starts meanwhile,
  // so that the line ends exactly when this program ends.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  std::vector<std::string> env = BaseEnv(host, s, node);
  if (s.clockRate > 0) env.push_back("PC_CLOCK_RATE=" + std::to_string(s.clockRate));
  env.push_back("PC_COM1=fd:" + std::to_string(fds[1]));
  AddSettings(env, s.env);
  std::vector<std::string> args = ProgramArgs(host, s, node);
  RunningVault run;
  // Both ends are close-on-exec, so the child has nothing to close; keepFd lets the program's end
  // alone through the execve.
  run.pid = Start(args, host.Dir(), env, -1, -1, -1, fds[1]);
  close(fds[1]);
  run.callerFd = fds[0];
  return run;
}

int WaitVault(const RunningVault& run) { return Wait(run.pid); }

Outcome PlayVisit(const VaultHost& host, const Visit& v) {
  host.SetPlayers({v.player});
  host.SetAccount("#Bob.act", v.account);
  Session s;
  s.fairy = v.fairy;
  s.keys = Typed(v.keys);
  return RunVault(host, s);
}

Session RemoteVisit(const VaultHost& host, const std::vector<long>& account) {
  host.SetPlayers({{300, 5}});
  host.SetAccount("#Bob.act", account);
  Session s;
  s.remote = true;
  return s;
}

std::string StatusRow(const VaultHost& host, bool attributes) {
  std::istringstream in(host.Read("screen.txt"));
  std::string line;
  const int wanted = attributes ? 51 : 25;
  for (int n = 1; n <= wanted && std::getline(in, line); ++n)
    if (n == wanted) return line;
  return "";
}

std::vector<std::string> DropLines(const VaultHost& host, int node) {
  std::vector<std::string> lines;
  std::string data = host.Read("INFO." + std::to_string(node));
  size_t start = 0;
  for (size_t pos; (pos = data.find("\r\n", start)) != std::string::npos; start = pos + 2) {
    lines.push_back(data.substr(start, pos - start));
  }
  return lines;
}

// Connects once the program listens; it starts listening soon after it
// starts, so the attempts are many but bounded.
int ConnectWhenListening(int port) {
  // With 20 ms after each failure this waits at least 30 seconds before giving up.
  for (int attempt = 0; attempt < 1500; ++attempt) {
    // Each attempt takes a fresh socket, since the state of one whose connect failed is
    // unspecified.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    poll(nullptr, 0, 20);
  }
  return -1;
}

}  // namespace e2e
