// A whole remote session of the sanitized OakVault for the session fuzz
// target: the starting state a few input bytes choose, the host directory
// written from it (PLAYER.DAT, OV.cfg, Int.dat, the account, INFO.1), and a
// run of the program with a caller on a socket pair that types the rest of
// the input and then hangs up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sessfuzz {

// Stops the run on a broken invariant, with a short note on stderr.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// ---- Starting state -----------------------------------------------------------

// Everything a session starts from. The player is record kPlayerIndex of
// three in PLAYER.DAT; the bytes the module does not know carry a pattern.
struct StartState {
  std::string name;           // drop file line 6
  int today = 1;              // day of the week, 0 = Sunday
  bool fairyAlong = false;    // drop file line 4
  bool plainText = false;     // drop file line 2 "1"
  int ratePercentHalves = 10; // Int.dat holds this / 2 per cent
  // Player record.
  int32_t gold = 0;
  int16_t level = 5;
  int16_t gems = 0;
  uint16_t horse = 0;
  int16_t kids = 0;
  // The account file, when there is one.
  bool accountExists = false;
  int32_t cachedGold = 0, cachedGems = 0, cachedFairies = 0, cachedHorses = 0;
  int16_t nurseryKids = 0;
  uint16_t lastVisitDay = 0;
  // The caller hangs up this many milliseconds after its last key, busy
  // or not; below 0, once the program waits for a key again.
  int hangupAfterMs = -1;
};

constexpr int kPlayerIndex = 1;
constexpr int kPlayerCount = 3;
constexpr int kRecordSize = 236;
constexpr int kMinutes = 1440;

// Field offsets in a player record.
constexpr int kGoldAt = 109, kLevelAt = 127, kFlag155At = 155, kGemsAt = 156, kFlag170At = 170,
              kHorseAt = 180, kKidsAt = 210;

// ---- Host directory -------------------------------------------------------------

// The process's private directory under /tmp (made at the first call) and
// the host directory inside it, where the program runs.
const std::string& WorkDir();
const std::string& HostDir();
// HostDir() emptied and filled with the host files of a starting state.
void WriteHostFiles(const StartState& s);
std::vector<std::string> HostFiles();   // names, sorted
// The account file's name as the module forms it ("#" + 7 characters).
std::string AccountFile(const StartState& s);
// PLAYER.DAT as WriteHostFiles makes it.
std::string PlayerFile(const StartState& s);
// The drop file as WriteHostFiles makes it, one entry per line.
std::vector<std::string> DropLines(const StartState& s);
std::string Int32Le(int32_t v);   // little-endian bytes
std::string Int16Le(int16_t v);

// ---- The run ------------------------------------------------------------------

struct RunOutcome {
  int exitCode = -1;          // 128 + signal when it was killed
  bool hung = false;          // a deadline passed: the program was killed
  bool sawPrompt = false;     // the first key prompt reached the caller
  std::string received;       // everything the caller got
  std::string console;        // the local console's log
  std::string errors;         // the program's standard error
};

// Starts the program (OakVault) as node 1 with COM1 on a socket pair (descriptor 3), a
// headless console and a fast machine clock; waits for the first key
// prompt, types `keys`, waits until the program has read them all and
// gone quiet (or for s.hangupAfterMs), then hangs up (the caller closes
// its side: carrier loss) and waits for the program's end. Every wait has a deadline; a program that
// outlives one is killed and reported as hung.
RunOutcome RunRemoteSession(const char* program, const StartState& s, const std::string& keys);

}  // namespace sessfuzz
