// Text files: read whole at open, written through a small buffer, with
// the line, end-of-file and number rules of the run-time library.
#include "pc/textfile.h"

#include <cstdint>

#include "pc/dos.h"

namespace pc {

namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kFlushAt = 4096;
constexpr char kCtrlZ = 0x1A;

bool Reading(const TextFile& f) { return f.handle >= 0 && !f.writing; }

bool AtEnd(TextFile& f) {
  if (f.pos >= f.data.size()) f.atEof = true;
  return f.atEof;
}

// Skips to the start of the next line: past the CR and an LF after it,
// or past a lone LF.
void SkipLineEnd(TextFile& f) {
  while (!AtEnd(f)) {
    char c = f.data[f.pos++];
    if (c == '\n') return;
    if (c == '\r') {
      if (f.pos < f.data.size() && f.data[f.pos] == '\n') ++f.pos;
      return;
    }
  }
}

bool AboveSpace(char c) { return static_cast<unsigned char>(c) > ' '; }

int Flush(TextFile& f) {
  if (f.out.empty()) return 0;
  uint32_t put = 0;
  int err = DosWrite(f.handle, f.out.data(), uint32_t(f.out.size()), put);
  bool shortWrite = put < f.out.size();
  f.out.clear();
  if (err) return err;
  return shortWrite ? kDiskWriteError : 0;
}

}  // namespace

int TextReset(TextFile& f, const std::string& dosName) {
  f = TextFile{};
  int handle;
  if (int err = DosOpen(dosName, OpenMode::Read, handle)) return err;
  char buf[8192];
  for (;;) {
    uint32_t got = 0;
    if (int err = DosRead(handle, buf, sizeof buf, got)) {
      DosClose(handle);
      f.data.clear();
      return err;
    }
    if (got == 0) break;
    f.data.append(buf, got);
  }
  // Ctrl-Z marks the end of the text; nothing after it is read.
  size_t z = f.data.find(kCtrlZ);
  if (z != std::string::npos) f.data.resize(z);
  f.handle = handle;
  f.writing = false;
  AtEnd(f);
  return 0;
}

int TextRewrite(TextFile& f, const std::string& dosName) {
  f = TextFile{};
  int handle;
  if (int err = DosCreate(dosName, handle)) return err;
  f.handle = handle;
  f.writing = true;
  return 0;
}

int TextRewriteFresh(TextFile& f, const std::string& dosName) {
  f = TextFile{};
  int handle;
  if (int err = DosCreateFresh(dosName, handle)) return err;
  f.handle = handle;
  f.writing = true;
  f.durable = true;
  return 0;
}

int TextClose(TextFile& f) {
  if (f.handle < 0) return kFileNotOpen;
  int err = f.writing ? Flush(f) : 0;
  if (err == 0 && f.durable) err = DosSync(f.handle);
  int closeErr = DosClose(f.handle);
  f = TextFile{};
  return err ? err : closeErr;
}

bool TextEof(const TextFile& f) {
  return !Reading(f) || f.atEof || f.pos >= f.data.size();
}

int TextReadLine(TextFile& f, std::string& line) {
  line.clear();
  if (!Reading(f)) return f.handle < 0 ? kFileNotOpen : kNotOpenForInput;
  while (!AtEnd(f)) {
    char c = f.data[f.pos];
    if (c == '\r' || c == '\n') break;
    if (line.size() < kMaxLine) line += c;
    ++f.pos;
  }
  SkipLineEnd(f);
  return 0;
}

int TextReadToken(TextFile& f, std::string& token) {
  token.clear();
  if (!Reading(f)) return f.handle < 0 ? kFileNotOpen : kNotOpenForInput;
  while (!AtEnd(f) && !AboveSpace(f.data[f.pos])) ++f.pos;
  // The whole token counts, so that a bad character past 255 still
  // makes the number invalid.
  while (!AtEnd(f) && AboveSpace(f.data[f.pos])) token += f.data[f.pos++];
  // The token ended at a blank or a line end: the rest of its line goes.
  if (!AtEnd(f)) SkipLineEnd(f);
  return 0;
}

int TextReadNumber(TextFile& f, int32_t& value) {
  value = 0;
  std::string token;
  if (int err = TextReadToken(f, token)) return err;
  if (token.empty()) return 0;   // end of file: the number is 0
  return ParseNumber(token, value) ? 0 : kInvalidNumber;
}

int TextWrite(TextFile& f, const std::string& s) {
  if (f.handle < 0) return kFileNotOpen;
  if (!f.writing) return kNotOpenForOutput;
  f.out += s;
  return f.out.size() >= kFlushAt ? Flush(f) : 0;
}

int TextWriteLine(TextFile& f, const std::string& s) { return TextWrite(f, s + "\r\n"); }

bool ParseNumber(const std::string& text, int32_t& value) {
  // Only spaces lead in: a tab before the number makes it no number.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + digit;
    if (v > limit) return false;
  }
  value = int32_t(negative ? -v : v);
  return true;
}

}  // namespace pc
