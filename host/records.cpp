/*
 * Reads and writes Vale's fixed-size player records and line-based text files, and reaches the
 * known fields of a record through a table of offsets and widths. Callers load a whole record file
 * into a vector, look a field up by name, get or set it in the raw bytes and write the whole
 * vector back, so bytes the table does not cover keep their values. FindInDir gives the path to
 * open, because a name may differ in letter case on disk.
 */
#include "host/records.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace host {

const std::vector<Field>& KnownFields() {
  static const std::vector<Field> fields = {
      {"gold", 109, 4, true},   {"level", 127, 2, true},  {"flag155", 155, 1, false},
      {"gems", 156, 2, true},   {"flag170", 170, 1, false}, {"horse", 180, 2, false},
      {"kids", 210, 2, true},
  };
  return fields;
}

// The pointer leads into the static table, so it stays valid until the program ends; an unknown
// name gives nullptr.
const Field* FindField(const std::string& name) {
  for (const Field& f : KnownFields()) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

int64_t GetField(const Record& r, const Field& f) {
  uint32_t v = 0;
  // Goes from the highest byte down because fields are stored low byte first.
  for (int i = f.width - 1; i >= 0; --i) v = (v << 8) | r.bytes[f.offset + i];
  if (!f.isSigned) return v;
  int bits = f.width * 8;
  // Sign extension for narrow fields: bytes FF FF in a 2-byte signed field give 65535, less 65536
  // is -1.
  if (bits < 32 && (v >> (bits - 1)) != 0) return int64_t(v) - (int64_t(1) << bits);
  return bits == 32 ? int64_t(int32_t(v)) : int64_t(v);
}

// Stores the low bytes only, with no range check: 70000 set into the 2-byte level is kept as 4464.
void SetField(Record& r, const Field& f, int64_t value) {
  uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < f.width; ++i) r.bytes[f.offset + i] = uint8_t(v >> (8 * i));
}

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"Barbarian", 300, 5, 12, 1, 2},
      {"Bob", 120, 1, 3, 0, 0},
      {"Elwen", 5000, 12, 40, 0, 3},
      {"Gorm", 49, 3, 0, 2, 1},
  };
  return samples;
}

// Bytes Vale keeps that the module does not know: a fixed pattern, so
// that any change to them shows.
Record SampleRecord(int index) {
  Record r;
  // The pattern has to be laid down first, since the SetField calls then overwrite just the known
  // fields.
  for (int i = 0; i < kRecordSize; ++i) r.bytes[i] = uint8_t(i * 31 + index * 7 + 0x5A);
  const Sample& s = Samples()[index];
  SetField(r, *FindField("gold"), s.gold);
  SetField(r, *FindField("level"), s.level);
  SetField(r, *FindField("gems"), s.gems);
  SetField(r, *FindField("horse"), s.horse);
  SetField(r, *FindField("kids"), s.kids);
  SetField(r, *FindField("flag155"), 1);
  SetField(r, *FindField("flag170"), 1);
  return r;
}

std::string DefaultName(int index) {
  if (index >= 0 && index < int(Samples().size())) return Samples()[index].name;
  return "Player" + std::to_string(index);
}

bool ReadRecords(const std::string& path, std::vector<Record>& records) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  records.clear();
  // A last piece shorter than a full record is not added: 500 bytes give two records.
  Record r;
  while (in.read(reinterpret_cast<char*>(r.bytes), kRecordSize)) records.push_back(r);
  return true;
}

bool WriteRecords(const std::string& path, const std::vector<Record>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Record& r : records) out.write(reinterpret_cast<const char*>(r.bytes), kRecordSize);
  return bool(out);
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  lines.clear();
  std::string line;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == 0x1A) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // CR LF counts as one line end; without the skip each such pair would add an empty line.
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // Keeps a last line that has no line end.
  if (!line.empty()) lines.push_back(line);
  return true;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& l : lines) out << l << "\r\n";
  return bool(out);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string FindInDir(const std::string& dir, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(fs::path(dir) / name, ec)) return (fs::path(dir) / name).string();
  const std::string wanted = Lower(name);
  // On an error such as a missing directory the iterator equals the end, so the loop does not run.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (Lower(e.path().filename().string()) == wanted) return e.path().string();
  }
  return (fs::path(dir) / name).string();
}

}  // namespace host
