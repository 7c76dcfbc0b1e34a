// Code page 437, the PC's character set, and Unicode. Every byte has a
// glyph: the control positions 01h-1Fh and 7Fh show their symbols
// (☺, ♥, ►, ⌂, ...), 00h and FFh are blanks.
#pragma once
#include <cstdint>

namespace pc {

// The glyph of byte b as a NUL-terminated UTF-8 text (1 to 3 bytes).
const char* Cp437ToUtf8(uint8_t b);
// The glyph of byte b as a Unicode code point.
uint32_t Cp437ToUnicode(uint8_t b);
// The byte whose glyph is the code point cp; -1 when code page 437 has
// none. Code points below 80h map to themselves (controls included), so
// text that was sent as UTF-8 comes back byte for byte.
int Cp437FromUnicode(uint32_t cp);

}  // namespace pc
