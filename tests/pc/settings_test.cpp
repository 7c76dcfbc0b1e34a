// The settings table: the sysop's guide names the same settings with the
// same defaults, and a setting (or a member of a family) reads the
// environment under its own name.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pc/settings.h"
#include "support/tmpdir.h"

namespace {

std::string WithoutBackticks(std::string s) {
  std::erase(s, '`');
  return s;
}

std::string Trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Setting name -> default, from the table under "## Settings" in the
// guide: the name is the first cell up to its "=", the default the last.
std::map<std::string, std::string> GuideSettings(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> found;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Settings";
    if (!inSection || line.rfind("| `PC_", 0) != 0) continue;
    size_t firstEnd = line.find(" | ");
    size_t lastStart = line.rfind(" | ");
    std::string name = WithoutBackticks(line.substr(2, firstEnd - 2));
    name = name.substr(0, name.find('='));
    found[name] = WithoutBackticks(Trimmed(line.substr(lastStart + 3, line.size() - lastStart - 5)));
  }
  return found;
}

TEST(SettingsTest, TheGuideNamesEverySettingWithItsDefault) {
  std::map<std::string, std::string> guide = GuideSettings(SOURCE_DIR "/docs/sysop-guide.md");
  ASSERT_FALSE(guide.empty()) << "no settings table in the guide";
  std::map<std::string, std::string> code;
  for (const pc::SettingInfo& s : pc::SettingTable()) code[s.name] = s.byDefault;
  EXPECT_EQ(guide, code);
}

TEST(SettingsTest, ASettingReadsItsOwnName) {
  struct Case {
    pc::Setting id;
    int member;           // -1: not a family
    const char* variable;
    const char* value;    // as set; nullptr: unset
    const char* read;     // what SettingValue gives
  } cases[] = {
      {pc::Setting::kClockRate, -1, "PC_CLOCK_RATE", "20", "20"},
      {pc::Setting::kClockRate, -1, "PC_CLOCK_RATE", nullptr, nullptr},
      {pc::Setting::kClockRate, -1, "PC_CLOCK_RATE", "", nullptr},   // empty is unset
      {pc::Setting::kTrueDosVersion, -1, "PC_TRUE_DOS_VERSION", "5.50", "5.50"},
      {pc::Setting::kCom, 0, "PC_COM1", "stdio", "stdio"},
      {pc::Setting::kCom, 7, "PC_COM8", "fd:3", "fd:3"},
      {pc::Setting::kDrive, 'C', "PC_DRIVE_C", "/srv/vale", "/srv/vale"},
      {pc::Setting::kDrive, 'Z', "PC_DRIVE_Z", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.variable, c.value);
    const char* got = c.member < 0 ? pc::SettingValue(c.id) : pc::SettingValue(c.id, c.member);
    EXPECT_STREQ(got, c.read) << c.variable;
  }
  // A neighbour of the family's member is not read in its place.
  ScopedEnv com2("PC_COM2", "stdio");
  EXPECT_EQ(pc::SettingValue(pc::Setting::kCom, 0), nullptr);
  EXPECT_EQ(pc::SettingValue(pc::Setting::kCom, 2), nullptr);
}

}  // namespace
