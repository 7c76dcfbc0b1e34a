// Code page 437 glyphs for terminals without UTF-8: the terminal's
// line-drawing set where it has the glyph (double lines drawn single),
// else the nearest plain ASCII character.
#include "pc/console_front.h"

namespace pc::con {
namespace {

using G = LineGlyph;

// 0B0h-0DFh: shades, box drawing and blocks.
constexpr G kBox[48] = {
    G::Board, G::Checker, G::Checker, G::VLine, G::RTee,  G::RTee,  G::RTee,  G::URCorner,
    G::URCorner, G::RTee, G::VLine,   G::URCorner, G::LRCorner, G::LRCorner, G::LRCorner, G::URCorner,
    G::LLCorner, G::BTee, G::TTee,    G::LTee,  G::HLine, G::Plus,  G::LTee,  G::LTee,
    G::LLCorner, G::ULCorner, G::BTee, G::TTee, G::LTee,  G::HLine, G::Plus,  G::BTee,
    G::BTee,  G::TTee,    G::TTee,    G::LLCorner, G::LLCorner, G::ULCorner, G::ULCorner, G::Plus,
    G::Plus,  G::LRCorner, G::ULCorner, G::Block, G::None, G::None,  G::None,  G::None};

// Plain ASCII for every byte: the control positions' symbols, then
// 80h-FFh letters without their accents, lines as + - | =, shades and
// blocks as #.
constexpr char kAsciiLow[33] = " oov***.#o#mfdd*><|!PS_|^v><L-^v";
constexpr char kAsciiHigh[129] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--?" "?!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";

}  // namespace

LineGlyph Cp437LineGlyph(uint8_t b) {
  if (b >= 0xB0 && b <= 0xDF) return kBox[b - 0xB0];
  switch (b) {
    case 0x04: return G::Diamond;
    case 0x07: case 0xF9: case 0xFA: return G::Bullet;
    case 0x10: case 0x1A: return G::RArrow;
    case 0x11: case 0x1B: return G::LArrow;
    case 0x18: case 0x1E: return G::UArrow;
    case 0x19: case 0x1F: return G::DArrow;
    case 0x9C: return G::Sterling;
    case 0xE3: return G::Pi;
    case 0xF1: return G::PlusMinus;
    case 0xF2: return G::GreaterEqual;
    case 0xF3: return G::LessEqual;
    case 0xF8: return G::Degree;
    default: return G::None;
  }
}

char Cp437Ascii(uint8_t b) {
  if (b < 0x20) return kAsciiLow[b];
  if (b == 0x7F) return '^';
  if (b < 0x80) return char(b);
  return kAsciiHigh[b - 0x80];
}

}  // namespace pc::con
