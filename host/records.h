// valehost's view of Vale's files: the 236-byte records of PLAYER.DAT with
// their known fields, the drop file INFO.<node>, and small file helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

constexpr int kRecordSize = 236;

struct Record {
  uint8_t bytes[kRecordSize] = {};
};

// A known field: its name on the command line, offset and width in bytes.
struct Field {
  const char* name;
  int offset;
  int width;     // 1, 2 or 4
  bool isSigned;
};

const std::vector<Field>& KnownFields();
const Field* FindField(const std::string& name);
int64_t GetField(const Record& r, const Field& f);
void SetField(Record& r, const Field& f, int64_t value);

// The sample characters of `init`; the name is what the drop file gets.
struct Sample {
  const char* name;
  int32_t gold;
  int16_t level, gems;
  uint16_t horse;
  int16_t kids;
};
const std::vector<Sample>& Samples();
Record SampleRecord(int index);
std::string DefaultName(int index);

bool ReadRecords(const std::string& path, std::vector<Record>& records);
bool WriteRecords(const std::string& path, const std::vector<Record>& records);

// Text files of CR LF lines (a lone LF also ends a line).
bool ReadLines(const std::string& path, std::vector<std::string>& lines);
bool WriteLines(const std::string& path, const std::vector<std::string>& lines);
std::string Lower(std::string s);
// The entry of dir whose name matches ignoring letter case, or dir/name.
std::string FindInDir(const std::string& dir, const std::string& name);

}  // namespace host
