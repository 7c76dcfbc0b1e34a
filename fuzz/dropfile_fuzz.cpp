// The drop file INFO.<node>: the bytes are the file the host game left.
// Checks the values against the line and number rules, that writing the
// values back gives the canonical 14 lines, and that reading those again
// gives the same values and the same file.
#include <string>

#include "door/session.h"
#include "door/hostfiles.h"
#include "support/files_support.h"

using namespace fuzzfiles;

namespace {

bool SameDrop(const DropInfoRec& a, const DropInfoRec& b) {
  return a.RecordIndex == b.RecordIndex && a.GraphicsMode == b.GraphicsMode &&
         a.RipMode == b.RipMode && a.HasFairy == b.HasFairy && a.MinutesLeft == b.MinutesLeft &&
         a.PlayerName == b.PlayerName && a.FirstName == b.FirstName && a.LastName == b.LastName &&
         a.CommPort == b.CommPort && a.BaudRate == b.BaudRate && a.HostNumber == b.HostNumber &&
         a.UseFossil == b.UseFossil && a.EditionLine == b.EditionLine &&
         a.CleanMode == b.CleanMode;
}

// The values the drop file's rules give for these bytes.
DropInfoRec Expected(const std::string& bytes) {
  const auto lines = TextLines(bytes);
  auto line = [&lines](size_t n) { return LineOr(lines, n - 1); };
  DropInfoRec d;
  d.RecordIndex = uint16_t(uint32_t(RefNumberOrZero(line(1))) & 0xFFFF);
  d.GraphicsMode = uint8_t(uint32_t(RefNumberOrZero(line(2))) & 0xFF);
  d.RipMode = line(3) == "RIP YES";
  d.HasFairy = line(4) == "FAIRY YES";
  d.MinutesLeft = RefNumberOrZero(line(5));
  d.PlayerName = line(6);
  d.FirstName = line(7);
  d.LastName = line(8);
  d.CommPort = uint8_t(uint32_t(RefNumberOrZero(line(9))) & 0xFF);
  d.BaudRate = RefNumberOrZero(line(10));
  d.HostNumber = RefNumberOrZero(line(11));
  d.UseFossil = line(12) == "FOSSIL";
  d.EditionLine = line(13);
  d.CleanMode = line(14) == "CLEAN MODE ON";
  return d;
}

std::string Canonical(const DropInfoRec& d) {
  const std::string lines[] = {
      std::to_string(d.RecordIndex), std::to_string(d.GraphicsMode),
      d.RipMode ? "RIP YES" : "RIP NO", d.HasFairy ? "FAIRY YES" : "FAIRY NO",
      std::to_string(d.MinutesLeft), d.PlayerName, d.FirstName, d.LastName,
      std::to_string(d.CommPort), std::to_string(d.BaudRate), std::to_string(d.HostNumber),
      d.UseFossil ? "FOSSIL" : "INTERNAL", d.EditionLine,
      d.CleanMode ? "CLEAN MODE ON" : "CLEAN MODE OFF"};
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ResetDriver(false);
  const std::string dir = TempPath("vale/");
  DropFilePath = dir + "INFO.1";
  // The module's OV.cfg may have named another directory since start-up;
  // the drop file still goes back where it was read.
  HostDir = "Z:\\NOWHERE\\";
  WriteFile(DropFilePath, bytes);

  ReadDropFile();
  Check(DropFileRead, "the drop file counts as read");
  const DropInfoRec first = DropInfo;
  Check(SameDrop(first, Expected(bytes)), "drop file values follow the line and number rules");

  WriteDropFile();
  const std::string written = ReadFile(DropFilePath);
  Check(written == Canonical(first), "the drop file is written as 14 canonical lines");
  ExpectOnlyFiles(dir, {"INFO.1"});

  DropInfo = DropInfoRec();
  ReadDropFile();
  Check(SameDrop(DropInfo, first), "the written drop file reads back to the same values");
  WriteDropFile();
  Check(ReadFile(DropFilePath) == written, "writing the values again gives the same file");
  return 0;
}
