// Shared pieces of the file-reader fuzz targets.
#include "support/files_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "comm/comport.h"
#include "comm/timers.h"
#include "door/session.h"
#include "door/driver_defaults.h"
#include "door/fake_port.h"
#include "door/hostfiles.h"
#include "pc/console.h"
#include "pc/runtime.h"

namespace fuzzfiles {

// ---- Files ------------------------------------------------------------------

namespace {

// The name outlives every static string, for the removal at exit.
char tempDirName[4096];

// With FTW_DEPTH the walk hands over a directory after its contents, so it is already empty when
// remove reaches it. A result other than 0 stops the walk and leaves the rest.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The private directory goes at the end of the run (a crash keeps it, with
// the files of the input that crashed).
void RemoveTempDir() { nftw(tempDirName, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace

// The directory is made on the first call, and later calls return the same name, so paths built at
// different times share it.
const std::string& TempDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp needs the six X at the end and overwrites them in this buffer, which is how
    // RemoveTempDir later finds the real name.
    std::snprintf(tempDirName, sizeof tempDirName, "%s/oakvault_fuzzfiles_XXXXXX",
                  base && *base ? base : "/tmp");
    if (!mkdtemp(tempDirName)) Fail("mkdtemp");
    std::atexit(RemoveTempDir);
    return std::string(tempDirName);
  }();
  return dir;
}

// Only the part before the first slash is created, and a directory that already exists is no
// error. "ov/" makes ov and returns its path with the slash kept, ready for a file name to be
// appended.
std::string TempPath(const std::string& name) {
  size_t slash = name.find('/');
  if (slash != std::string::npos) mkdir((TempDir() + "/" + name.substr(0, slash)).c_str(), 0700);
  return TempDir() + "/" + name;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  Check(bool(f), "writing a file");
}

// A file that cannot be opened reads as an empty string; FileThere tells the two cases apart.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool FileThere(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

// Only extra entries fail the run; a name in keep that is absent from the directory is accepted.
void ExpectOnlyFiles(const std::string& dir, const std::vector<std::string>& keep) {
  DIR* d = opendir(dir.c_str());
  Check(d != nullptr, "opening the private directory");
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool kept = false;
    for (const auto& k : keep) kept = kept || k == name;
    if (!kept) {
      std::fprintf(stderr, "left behind: %s/%s\n", dir.c_str(), name.c_str());
      closedir(d);
      Fail("a file left behind");
    }
  }
  closedir(d);
}

// ---- Machine and driver ---------------------------------------------------

namespace {

int keyWriteFd = -1;
uint32_t FrozenTicks() { return 1000; }

// _exit skips the atexit handlers. A plain exit in the forked child would run RemoveTempDir and
// delete the directory the parent still uses.
void ChildExit() { _exit(pc::ExitCode); }

}  // namespace

void StartMachine() {
  static bool started = false;
  if (started) return;
  started = true;
  std::string fifo = TempPath("keys");
  mkfifo(fifo.c_str(), 0600);
  setenv("PC_CONSOLE", "none", 1);
  setenv("PC_KEYBOARD", fifo.c_str(), 1);
  for (const char* v : {"PC_SCREEN", "PC_CONSOLE_LOG", "PC_TIME", "PC_DATE", "PC_CLOCK_RATE"})
    unsetenv(v);
  static char prog[] = "OAKVAULT";
  char* argv[] = {prog, nullptr};
  pc::StartProgram(1, argv);
  InitUtilities();
  InitComLibrary();
  // Opening a FIFO for writing only with O_NONBLOCK fails while nobody has it open for reading, so
  // this must follow the start-up calls above.
  keyWriteFd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  Check(keyWriteFd >= 0, "opening the keyboard FIFO");
}

// Needs StartMachine first. The descriptor does not block, so keys that do not fit in the FIFO
// fail the check instead of hanging.
void PressKeys(const std::string& bytes) {
  Check(write(keyWriteFd, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "pressing keys");
}

// One process runs many inputs, so the globals an earlier input may have changed are set back here
// before the next one. The machine itself is started just once.
void ResetDriver(bool remote, int graphicsMode) {
  StartMachine();
  ResetDriverSession(remote, graphicsMode, FrozenTicks);
  PlayerRec = PlayerRecord();
  RecordLoaded = false;
  DropFileRead = false;
  PlayerFilePath.clear();
  DropFilePath.clear();
  HostDir.clear();
  ModuleDir.clear();
  NodeText = "1";
  NodeNumber = 1;
  MoreEnabled = false;
  PollCount = 0;
  KeyFromRemote = false;
  // Idle passes give nothing back (DESQview's method without its API): the
  // caller's 0 bytes would otherwise sleep in the machine's idle wait.
  SliceMethod = 1;
  DesqviewApi = false;
}

void CallerTypes(const std::string& s) { fake::CallerTypes(s); }
std::string TakeSent() { return fake::TakeSent(); }
size_t CallerPending() { return fake::State.incoming.size(); }

// Returns 0 when fn comes back, the program's own exit code when it stops through ExitProc, and -1
// when a signal ended the child.
int RunInChild(void (*fn)()) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // The run-time error report goes to standard error: not the fuzzer's.
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    dup2(nul, 2);
    pc::ExitProc = ChildExit;
    fn();
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The choice depends on the bytes alone, so replaying an input takes the same path again. About
// one input in n is picked; n must not be 0.
bool Sampled(const std::string& bytes, unsigned n) {
  uint32_t h = 2166136261u;   // FNV-1a
  for (char c : bytes) h = (h ^ uint8_t(c)) * 16777619u;
  return h % n == 0;
}

// ---- Reference models -------------------------------------------------------

std::string TextContent(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1a')); }

// CR, LF and CR LF each end one line, and an end at the very end of the text adds no empty line:
// "a\r\n\nb" gives "a", "" and "b", while "a\r\n" gives just "a". Characters past 255 are dropped,
// not carried into the next line.
std::vector<std::string> TextLines(const std::string& bytes) {
  const std::string text = TextContent(bytes);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(i, std::min<size_t>(end - i, 255)));
    i = end;
    if (i < text.size()) {
      bool cr = text[i++] == '\r';
      if (cr && i < text.size() && text[i] == '\n') ++i;
    }
  }
  return lines;
}

std::string LineOr(const std::vector<std::string>& lines, size_t n) {
  return n < lines.size() ? lines[n] : std::string();
}

// Takes the first token of each line that has one: "5 x\r\n\n 7" gives "5" and "7".
std::vector<std::string> NumberTokens(const std::string& bytes) {
  const std::string text = TextContent(bytes);
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // blanks.
  auto above = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  std::vector<std::string> tokens;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && !above(text[i])) ++i;
    if (i == text.size()) return tokens;
    size_t start = i;
    while (i < text.size() && above(text[i])) ++i;
    tokens.push_back(text.substr(start, i - start));
    // The rest of the token's line.
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (i < text.size()) ++i;
  }
}

// Accepts leading spaces, one sign, then decimal digits or $ and hex digits, so "-$10" gives -16.
// Trailing spaces are refused, and value is left untouched on failure.
bool RefNumber(const std::string& text, int32_t& value) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  const std::string digits = text.substr(i);
  if (digits.empty()) return false;
  const std::string allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string::npos) return false;
  // Leading zeros never change the value; what is left must fit.
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = 0;
    return true;
  }
  // The length limit keeps stoll within 64 bits, where it would otherwise throw on a long run of
  // digits.
  if (digits.size() - first > (base == 16 ? 8u : 10u)) return false;
  long long magnitude = std::stoll(digits.substr(first), nullptr, base);
  long long v = negative ? -magnitude : magnitude;
  // The sign is applied before the range test, so -2147483648 is accepted. "$FFFFFFFF" is
  // 4294967295 here and is refused, not wrapped to -1.
  if (v < -2147483648LL || v > 2147483647LL) return false;
  value = int32_t(v);
  return true;
}

int32_t RefNumberOrZero(const std::string& text) {
  int32_t v = 0;
  return RefNumber(text, v) ? v : 0;
}

// The trap ends the process by a signal, without exit handlers, so the fuzzer sees a crash and the
// private directory stays.
void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace fuzzfiles
