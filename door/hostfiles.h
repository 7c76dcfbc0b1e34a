// The host game's files: the drop file INFO.<node> and the player record
// in PLAYER.DAT.
#pragma once
#include <cstdint>
#include <string>

struct DropInfoRec {
  uint16_t RecordIndex = 0;     // line 1
  uint8_t GraphicsMode = 0;     // line 2: 1 plain text, else ANSI (3)
  bool RipMode = false;         // line 3 "RIP YES"
  bool HasFairy = false;        // line 4 "FAIRY YES"
  int32_t MinutesLeft = 0;      // line 5
  std::string PlayerName;       // line 6
  std::string FirstName;        // line 7
  std::string LastName;         // line 8
  uint8_t CommPort = 0;         // line 9: 0 local, 1..8 COM1..COM8
  int32_t BaudRate = 0;         // line 10
  int32_t HostNumber = 0;       // line 11
  bool UseFossil = false;       // line 12 "FOSSIL"
  std::string EditionLine;      // line 13, carried through byte for byte
  bool CleanMode = false;       // line 14 "CLEAN MODE ON"
};

constexpr int PlayerRecSize = 236;

// One record of PLAYER.DAT. Only the named fields are interpreted; every
// other byte goes back exactly as it was read.
struct PlayerRecord {
  uint8_t Bytes[PlayerRecSize] = {};

  int32_t Gold() const;          // offset 109
  void SetGold(int32_t v);
  int16_t Level() const;         // offset 127
  uint8_t Flag155() const;       // offset 155
  void SetFlag155(uint8_t v);
  int16_t Gems() const;          // offset 156
  void SetGems(int16_t v);
  uint8_t Flag170() const;       // offset 170
  void SetFlag170(uint8_t v);
  uint16_t HasHorse() const;     // offset 180
  void SetHasHorse(uint16_t v);
  int16_t Kids() const;          // offset 210
  void SetKids(int16_t v);
};

extern DropInfoRec DropInfo;
extern PlayerRecord PlayerRec;
extern bool RecordLoaded;
extern bool DropFileRead;       // ReadDropFile succeeded
extern std::string PlayerFilePath;
extern std::string DropFilePath;

void ReadDropFile();
void WriteDropFile();
void ReadPlayerRecord();
void WritePlayerRecord();
