// The host game's files: the drop file INFO.<node> (14 text lines) and one
// 236-byte record of PLAYER.DAT.
#include "door/hostfiles.h"

#include <cstring>
#include "door/session.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/recfile.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

DropInfoRec DropInfo;
PlayerRecord PlayerRec;
bool RecordLoaded = false;
bool DropFileRead = false;
std::string PlayerFilePath;
std::string DropFilePath;

namespace {

constexpr int kDropLines = 14;

template <typename T>
T GetLE(const uint8_t* b, int ofs) {
  uint32_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint32_t(b[ofs + i]) << (8 * i);
  return static_cast<T>(v);
}

template <typename T>
void PutLE(uint8_t* b, int ofs, T value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < sizeof(T); ++i) b[ofs + i] = uint8_t(v >> (8 * i));
}

const char* Flag(bool on, const char* yes, const char* no) { return on ? yes : no; }

}  // namespace

void DropFileFailure() {
  // A second shutdown (through the exit hook) must not try the file again.
  DropFileRead = false;
  StopLine("The INFO.* file was ** NOT ** found!!!", DropFilePath);
  pc::Delay(1500);
  pc::Halt(0);
}

// The temporary file a new drop file is written to before it replaces the
// old one, in the same directory so that the replace is a single rename.
// Taken from the drop file's own path: HostDir may have been changed since
// (the module's OV.cfg sets it), and the drop file goes back where it was.
std::string DropFileDir() {
  size_t cut = DropFilePath.find_last_of("\\/:");
  return cut == std::string::npos ? "" : DropFilePath.substr(0, cut + 1);
}

std::string DropTempPath() { return DropFileDir() + "INFOTMP." + NodeText; }

int32_t PlayerRecord::Gold() const { return GetLE<int32_t>(Bytes, 109); }
void PlayerRecord::SetGold(int32_t v) { PutLE(Bytes, 109, v); }
int16_t PlayerRecord::Level() const { return GetLE<int16_t>(Bytes, 127); }
uint8_t PlayerRecord::Flag155() const { return Bytes[155]; }
void PlayerRecord::SetFlag155(uint8_t v) { Bytes[155] = v; }
int16_t PlayerRecord::Gems() const { return GetLE<int16_t>(Bytes, 156); }
void PlayerRecord::SetGems(int16_t v) { PutLE(Bytes, 156, v); }
uint8_t PlayerRecord::Flag170() const { return Bytes[170]; }
void PlayerRecord::SetFlag170(uint8_t v) { Bytes[170] = v; }
uint16_t PlayerRecord::HasHorse() const { return GetLE<uint16_t>(Bytes, 180); }
void PlayerRecord::SetHasHorse(uint16_t v) { PutLE(Bytes, 180, v); }
int16_t PlayerRecord::Kids() const { return GetLE<int16_t>(Bytes, 210); }
void PlayerRecord::SetKids(int16_t v) { PutLE(Bytes, 210, v); }

void ReadDropFile() {
  std::string lines[kDropLines];
  pc::TextFile f;
  // Errors are collected and tested once, after the close.
  int err = pc::TextReset(f, DropFilePath);
  if (err == 0) {
    for (auto& line : lines) {
      int e = pc::TextReadLine(f, line);
      if (err == 0) err = e;
    }
    int e = pc::TextClose(f);
    if (err == 0) err = e;
  }
  if (err != 0) DropFileFailure();

  DropInfoRec& d = DropInfo;
  d.RecordIndex = static_cast<uint16_t>(NumberOrZero(lines[0]));
  d.GraphicsMode = static_cast<uint8_t>(NumberOrZero(lines[1]));
  d.RipMode = lines[2] == "RIP YES";
  d.HasFairy = lines[3] == "FAIRY YES";
  d.MinutesLeft = NumberOrZero(lines[4]);
  d.PlayerName = lines[5];
  d.FirstName = lines[6];
  d.LastName = lines[7];
  d.CommPort = static_cast<uint8_t>(NumberOrZero(lines[8]));
  d.BaudRate = NumberOrZero(lines[9]);
  d.HostNumber = NumberOrZero(lines[10]);
  d.UseFossil = lines[11] == "FOSSIL";
  d.EditionLine = lines[12];
  d.CleanMode = lines[13] == "CLEAN MODE ON";
  DropFileRead = true;
}

std::string DropFileText() {
  const DropInfoRec& d = DropInfo;
  const std::string lines[kDropLines] = {
      IntToText(d.RecordIndex),
      IntToText(d.GraphicsMode),
      Flag(d.RipMode, "RIP YES", "RIP NO"),
      Flag(d.HasFairy, "FAIRY YES", "FAIRY NO"),
      IntToText(d.MinutesLeft),
      d.PlayerName,
      d.FirstName,
      d.LastName,
      IntToText(d.CommPort),
      IntToText(d.BaudRate),
      IntToText(d.HostNumber),
      Flag(d.UseFossil, "FOSSIL", "INTERNAL"),
      d.EditionLine,
      Flag(d.CleanMode, "CLEAN MODE ON", "CLEAN MODE OFF"),
  };
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Written whole to a temporary file and renamed over the old one, so an
// end of the program half-way never leaves a truncated drop file.
void WriteDropFile() {
  if (ReplaceWholeFile(DropFilePath, DropTempPath(), DropFileText()) != 0) DropFileFailure();
}

namespace {

// Opens the player file at the record of DropInfo.RecordIndex, moves the
// record with `transfer`, and closes the file again; a failed step stops
// the program with its I/O error, after the file has been closed, so that
// the exit hooks find no handle left open.
template <typename Transfer>
void PlayerRecordIo(Transfer transfer) {
  pc::RecordFile f;
  pc::IoCheck(pc::RecReset(f, PlayerFilePath, PlayerRecSize));
  int err = pc::RecSeek(f, DropInfo.RecordIndex);
  if (err == 0) err = transfer(f);
  int closeErr = pc::RecClose(f);
  pc::IoCheck(err != 0 ? err : closeErr);
}

}  // namespace

void ReadPlayerRecord() {
  // Read into a copy so that a failed read leaves the record in memory as
  // it was.
  uint8_t buf[PlayerRecSize];
  PlayerRecordIo([&buf](pc::RecordFile& f) { return pc::RecRead(f, buf); });
  std::memcpy(PlayerRec.Bytes, buf, PlayerRecSize);
  RecordLoaded = true;
}

void WritePlayerRecord() {
  PlayerRecordIo([](pc::RecordFile& f) { return pc::RecWrite(f, PlayerRec.Bytes); });
}
