// Code page 437 on a terminal without UTF-8: each byte's glyph from the
// line-drawing set where it has one, and its nearest ASCII character.
#include <gtest/gtest.h>

#include "pc/console_front.h"

namespace {

using pc::con::LineGlyph;

// Checks the two lookups behind a terminal without UTF-8: a table pins chosen bytes to an exact
// line glyph and ASCII character, then a sweep over all 256 bytes asks only that the ASCII answer
// be printable. Single and double lines share one LineGlyph, so 0xC4 and 0xCD both give HLine and
// only the ASCII column tells them apart, as '-' and '='.
TEST(GlyphsTest, CodePage437WithoutUtf8) {
  struct Case {
    uint8_t byte;
    // None means the line-drawing set has nothing for the byte, yet an ASCII character is still
    // required: 0xDF gives None and '#'.
    LineGlyph line;
    char ascii;
  } cases[] = {
      {0xDA, LineGlyph::ULCorner, '+'}, {0xBF, LineGlyph::URCorner, '+'},
      {0xC0, LineGlyph::LLCorner, '+'}, {0xD9, LineGlyph::LRCorner, '+'},
      {0xC9, LineGlyph::ULCorner, '+'}, {0xBB, LineGlyph::URCorner, '+'},
      {0xC8, LineGlyph::LLCorner, '+'}, {0xBC, LineGlyph::LRCorner, '+'},
      {0xD6, LineGlyph::ULCorner, '+'}, {0xB8, LineGlyph::URCorner, '+'},
      {0xC4, LineGlyph::HLine, '-'},    {0xCD, LineGlyph::HLine, '='},
      {0xB3, LineGlyph::VLine, '|'},    {0xBA, LineGlyph::VLine, '|'},
      {0xC3, LineGlyph::LTee, '+'},     {0xCC, LineGlyph::LTee, '+'},
      {0xB4, LineGlyph::RTee, '+'},     {0xB9, LineGlyph::RTee, '+'},
      {0xC2, LineGlyph::TTee, '+'},     {0xCB, LineGlyph::TTee, '+'},
      {0xC1, LineGlyph::BTee, '+'},     {0xCA, LineGlyph::BTee, '+'},
      {0xC5, LineGlyph::Plus, '+'},     {0xCE, LineGlyph::Plus, '+'},
      {0xB0, LineGlyph::Board, '#'},    {0xB2, LineGlyph::Checker, '#'},
      {0xDB, LineGlyph::Block, '#'},    {0xDF, LineGlyph::None, '#'},
      {0x10, LineGlyph::RArrow, '>'},   {0x1E, LineGlyph::UArrow, '^'},
      {0xF8, LineGlyph::Degree, 'o'},   {0xF1, LineGlyph::PlusMinus, '+'},
      {0x9C, LineGlyph::Sterling, 'L'}, {0xE3, LineGlyph::Pi, 'p'},
      {0x82, LineGlyph::None, 'e'},     {0x9A, LineGlyph::None, 'U'},
      {0xA5, LineGlyph::None, 'N'},     {0xE1, LineGlyph::None, 'B'},
      {0xFF, LineGlyph::None, ' '},     {0x00, LineGlyph::None, ' '},
      {'A', LineGlyph::None, 'A'},      {0x7F, LineGlyph::None, '^'},
  };
  for (const Case& c : cases) {
    // Without the cast to int a uint8_t would be streamed as a character, not as a hex number.
    EXPECT_EQ(pc::con::Cp437LineGlyph(c.byte), c.line) << std::hex << int(c.byte);
    EXPECT_EQ(pc::con::Cp437Ascii(c.byte), c.ascii) << std::hex << int(c.byte);
  }
  // Every byte has a printable ASCII stand-in.
  for (int b = 0; b < 256; ++b) {
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    char a = pc::con::Cp437Ascii(uint8_t(b));
    EXPECT_TRUE(a >= 32 && a < 127) << std::hex << b;
  }
}

}  // namespace
