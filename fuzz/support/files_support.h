// Shared pieces of the file-reader fuzz targets: one private directory,
// files written and read back, the machine and the driver's state set up
// afresh for each input, a stand-in caller's port, a forked child for the
// paths that end the program, and small reference models of the text-file
// and number rules the readers are checked against.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzfiles {

// ---- Files ------------------------------------------------------------------
// The process's own directory under /tmp, made at the first call and reused
// for every input (no trailing slash).
const std::string& TempDir();
// TempDir() + "/" + name; `name` may hold one level of subdirectory, which
// is made when missing.
std::string TempPath(const std::string& name);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileThere(const std::string& path);
void RemoveFile(const std::string& path);
// Fails the run when a file is left in `dir` that is not in `keep`: the
// readers must not leave temporary files behind.
void ExpectOnlyFiles(const std::string& dir, const std::vector<std::string>& keep);

// ---- Machine and driver ---------------------------------------------------
// Starts the machine once: headless console whose keys come from a FIFO in
// the private directory, no screen dump or log, the serial library ready.
void StartMachine();
// Local key presses, delivered through the keyboard FIFO.
void PressKeys(const std::string& bytes);
// Driver state for one input: remote on the stand-in port or local, plain
// or ANSI mode, status line off, the More pause off, no idle time given
// away, and timers over a tick count that never moves, so no time limit or
// time-out can end the run. Host files, directories and the node are
// cleared.
void ResetDriver(bool remote, int graphicsMode = 3);

// The stand-in caller: characters queued for ComGetChar, and everything
// the driver gave ComPutChar.
void CallerTypes(const std::string& s);
std::string TakeSent();
size_t CallerPending();

// Runs `fn` in a forked child in which the program's end (pc::Halt, also
// through an I/O error stop) leaves the process with its exit code at once,
// without the fuzzer's or the sanitizers' exit handlers. Returns that exit
// code, 0 when `fn` returned, or -1 when the child died otherwise.
int RunInChild(void (*fn)());
// True for a fixed one in `n` of all inputs (by their bytes): a fork per
// input is slow, so the paths that end the program are run whole in a
// child for a sample and checked more cheaply for the rest.
bool Sampled(const std::string& bytes, unsigned n);

// ---- Reference models -------------------------------------------------------
// Text file reading: the content up to the first Ctrl-Z; lines end at CR
// (an LF after it belongs to the same line end) or at a lone LF; a line
// keeps its first 255 characters.
std::string TextContent(const std::string& bytes);
// Every line of the content, in order (an empty content has none; a last
// line without its line end still counts).
std::vector<std::string> TextLines(const std::string& bytes);
// Line n (from 0) as a reader of fixed lines sees it: empty past the end.
std::string LineOr(const std::vector<std::string>& lines, size_t n);
// The runs of characters above space, each with the rest of its line
// dropped: what reading numbers one after another takes.
std::vector<std::string> NumberTokens(const std::string& bytes);

// Whole numbers as the run-time's conversion takes them: leading spaces,
// an optional sign, "$" and hexadecimal digits or decimal digits to the end
// of the text, within the 32-bit signed range. False for anything else.
bool RefNumber(const std::string& text, int32_t& value);
// RefNumber or 0.
int32_t RefNumberOrZero(const std::string& text);

// Ends the run as a fuzzer failure with a short note on stderr.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace fuzzfiles
