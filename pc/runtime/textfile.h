// Text files with the run-time library's rules: lines end with CR LF on
// writing; on reading a line ends at CR (an LF after it is skipped) or at
// a lone LF, Ctrl-Z ends the file, a line longer than 255 characters keeps
// 255 and the rest is skipped, and past the end a line is empty and a
// number 0. Every operation returns a DOS error number (0 = success).
#pragma once
#include <cstdint>
#include <string>

namespace pc {

struct TextFile {
  int handle = -1;
  bool writing = false;
  bool atEof = false;                // Ctrl-Z or the end of the data seen
  std::string data;                  // whole content when reading
  size_t pos = 0;
  std::string out;                   // pending output
  bool durable = false;              // flushed to the disk at the close
};

int TextReset(TextFile& f, const std::string& dosName);    // open for reading
int TextRewrite(TextFile& f, const std::string& dosName);  // create / empty
// Creates the file anew as DosCreateFresh does (never through a link, a
// leftover removed first); its close flushes it to the disk, so that it
// is whole before it is renamed over the file it replaces.
int TextRewriteFresh(TextFile& f, const std::string& dosName);
int TextClose(TextFile& f);
bool TextEof(const TextFile& f);

int TextReadLine(TextFile& f, std::string& line);          // ReadLn(s)
// Read(number); ReadLn: skips characters up to and including space (line
// ends included), takes the run of characters above space, converts it
// with ParseNumber (error 106 when it is not a number), then skips the
// rest of the line. At the end of the file the value is 0.
int TextReadNumber(TextFile& f, int32_t& value);
// The same token rules, giving the token text (empty at the end).
int TextReadToken(TextFile& f, std::string& token);
int TextWrite(TextFile& f, const std::string& s);
int TextWriteLine(TextFile& f, const std::string& s);

// Whole-number syntax of the run-time's Val: leading blanks, an optional
// "+" or "-", "$" for hexadecimal digits, then digits up to the end of the
// text; the value must fit 32-bit signed. Returns false otherwise.
bool ParseNumber(const std::string& text, int32_t& value);

}  // namespace pc
