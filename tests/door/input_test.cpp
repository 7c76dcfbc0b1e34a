// Keys from the caller and the local keyboard, lines and numbers, and the
// sysop's keys at a prompt.
#include <gtest/gtest.h>

#include "door/session.h"
#include "fake_port.h"
#include "harness.h"
#include "pc/console.h"

namespace {

using fake::CallerTypes;

const std::string kF2 = harness::FunctionKey(2);

class Input : public ::testing::Test {
 protected:
  void SetUp() override { harness::ResetSession(true); }
};

TEST_F(Input, ReadNumberConvertsTheWholeLine) {
  struct Case { const char* typed; int32_t value; };
  // The whole line has to be a number, or the value is 0. Leading blanks, a sign and $ for
  // hexadecimal are accepted ($1F is 16 + 15 = 31), while a trailing blank or a tab spoils it.
  // 2147483648 is one more than an int32_t holds. In the backspace case the 4 is erased and 7
  // remains.
  const Case cases[] = {
      {"12abc\r", 0}, {" 42\r", 42}, {"$1F\r", 31}, {"-5\r", -5}, {"+7\r", 7},
      {"\r", 0}, {"42 \r", 0}, {"2147483648\r", 0}, {"4\b7\r", 7}, {"\t5\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    harness::ResetSession(true);
    CallerTypes(c.typed);
    EXPECT_EQ(ReadNumber(), c.value);
  }
}

TEST_F(Input, ReadLineEchoesAndErases) {
  // The first backspace finds an empty line, the second takes away the b, and the backtick is kept
  // and echoed as an ordinary character.
  CallerTypes("\bab\b`c\r");
  EXPECT_EQ(ReadLine(), "a`c");
  // Backspace on the empty line sends nothing; the Enter is echoed as a
  // line end only.
  EXPECT_EQ(fake::TakeSent(), "ab\b \b`c\r\n");
}

TEST_F(Input, ReadLineKeepsAt255Characters) {
  // The last 45 characters are echoed although the line no longer takes them.
  CallerTypes(std::string(300, 'x') + "\r");
  EXPECT_EQ(ReadLine(), std::string(255, 'x'));
  EXPECT_EQ(fake::TakeSent(), std::string(300, 'x') + "\r\n");
}

TEST_F(Input, GetPrintableReplacesControlAndHighBytes) {
  CallerTypes(std::string("\x01\x08\x09\x0a\x0d\x1f~\x7f\xff", 9));
  std::string got;
  for (int i = 0; i < 9; ++i) got += GetPrintable();
  // Backspace, tab and Enter pass unchanged; the other bytes outside 20h to 7Eh become a period.
  EXPECT_EQ(got, std::string(".\x08\x09.\x0d.~..", 9));
}

TEST_F(Input, CallerZeroByteIsIgnored) {
  // Pushed directly because CallerTypes given a "\0" literal would see an empty string.
  fake::State.incoming.push_back('\0');
  CallerTypes("q");
  EXPECT_EQ(GetKey(), 'q');
  EXPECT_TRUE(KeyFromRemote);
}

TEST_F(Input, LocalKeyBeatsTheCallersCharacterOfTheSamePass) {
  CallerTypes("r");
  harness::PressKeys("L");
  EXPECT_EQ(GetKey(), 'L');
  EXPECT_FALSE(KeyFromRemote);
  EXPECT_TRUE(fake::State.incoming.empty());   // the caller's character is lost
}

TEST_F(Input, SecondLocalKeyTypedAheadReplacesTheFirst) {
  // Both bytes wait before GetKey looks, and the later one wins. Tests that need each key to count
  // use TypeKeysSlowly for this reason.
  harness::PressKeys("ab");
  EXPECT_EQ(GetKey(), 'b');
}

TEST_F(Input, UnusedFunctionAndExtendedKeysAreIgnored) {
  std::string keys;
  // These are F3 to F6, F9, cursor up and cursor left, each sent as a zero and its scan code.
  for (char scan : {0x3D, 0x3E, 0x3F, 0x40, 0x43, 0x48, 0x4B}) keys += std::string{'\0', scan};
  harness::PressKeys(keys + "z");
  EXPECT_EQ(GetKey(), 'z');
  EXPECT_EQ(fake::TakeSent(), "");
}

TEST_F(Input, LineErrorFlushesTheInputButKeepsTheCharacter) {
  // The port reports this status along with the character it hands over, so p arrives together
  // with an error and the flush then removes q.
  fake::State.getStatus = 12902;
  CallerTypes("pq");
  char ch = 0;
  EXPECT_TRUE(ReadCallerChar(ch));
  EXPECT_EQ(ch, 'p');
  EXPECT_EQ(fake::State.inputFlushes, 1);
  EXPECT_TRUE(fake::State.incoming.empty());
}

TEST_F(Input, CallersCharacterRestartsTheKeyboardTimeout) {
  StartTimerSecs(KeyboardTimeout, 5);
  harness::Ticks += 50;
  CallerTypes("a");
  char ch = 0;
  ASSERT_TRUE(ReadCallerChar(ch));
  // A timer that was not restarted could show 5 seconds at most, so 179 proves a new start with
  // the full timeout.
  EXPECT_GE(TimerSecsLeft(KeyboardTimeout), 179);
  harness::PressKeys("b");   // a local key does not
  StartTimerSecs(KeyboardTimeout, 5);
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_LE(TimerSecsLeft(KeyboardTimeout), 5);
}

TEST_F(Input, PressAnyKeyErasesItselfAndReturnsTheCursor) {
  pc::GotoXY(10, 4);
  CallerTypes("k");
  PressAnyKey();
  EXPECT_EQ(pc::WhereX(), 10);
  EXPECT_EQ(pc::WhereY(), 4);
  // The prompt is 28 characters long and starts at column 10, which is index 9 in the row.
  EXPECT_EQ(harness::ScreenRow(4).substr(9, 28), std::string(28, ' '));
  std::string sent = fake::TakeSent();
  EXPECT_EQ(sent.substr(0, 7 + 28), "\x1b[1;37mPress any key to continue.  ");
  // The erasure is 28 blanks over the prompt and 28 backspaces to return to its start.
  EXPECT_EQ(sent.substr(sent.size() - 56), std::string(28, ' ') + std::string(28, '\b'));
}

TEST_F(Input, OptionPromptDrawsTheKeyInItsBrackets) {
  OptionPrompt('D', 5, 10);
  // The second argument colours the brackets and the third the key: 5 is magenta, sent as 0;35,
  // and 10 is light green, sent as 1;32.
  EXPECT_EQ(fake::TakeSent(), "\x1b[0;35m<\x1b[1;32mD\x1b[0;35m>");
}

TEST_F(Input, ChatEndsWithTheByte3AndClearsItsArea) {
  harness::TypeKeysSlowly(kF2 + "hi\x1b");
  EXPECT_EQ(GetKey(), 3);
  EXPECT_FALSE(InChat);
  std::string sent = fake::TakeSent();
  EXPECT_NE(sent.find(" With a blinding FLASH! A higher power appears before you!"),
            std::string::npos);
  EXPECT_EQ(sent.find("[ESC] to exit."), std::string::npos);   // local only
  // The sysop types in light cyan; the ESC is echoed before the chat area
  // is cleared.
  EXPECT_NE(sent.find("\x1b[20;1f\xAF\x1b[1;36mhi\x1b\x1b[0;37;40m\x1b[19;1f\x1b[K"),
            std::string::npos)
      << testing::PrintToString(sent);
  // The last ten characters are the move to row 24 and the clearing of that row, where the
  // clearing begun at row 19 ends.
  EXPECT_EQ(sent.substr(sent.size() - 10), "\x1b[24;1f\x1b[K");
}

TEST_F(Input, ChatColoursEachSideAndIgnoresF2) {
  // The caller types first; once the caller is idle the sysop types, with
  // an F2 that does nothing during the chat.
  CallerTypes("y");
  // The hook runs only when the caller's queue is empty, so the y is taken before the s without
  // any timing.
  harness::TypeKeysSlowly("s" + kF2 + "\x1b");
  EXPECT_EQ(SysopKey(2), 3);
  std::string sent = fake::TakeSent();
  EXPECT_NE(sent.find("\x1b[1;33my\x1b[1;36ms\x1b"), std::string::npos) << sent;
  // The search starts behind the first announcement; a second one would mean that F2 had opened
  // the chat again.
  EXPECT_EQ(sent.find("With a blinding", sent.find("FLASH") + 1), std::string::npos);
}

TEST_F(Input, ChatCarriesAWordPastColumn75ToTheNextLine) {
  harness::TypeKeysSlowly(kF2 + std::string(60, 'x') + " abcdefghijklmnop\x1b");
  EXPECT_EQ(GetKey(), 3);
  std::string sent = fake::TakeSent();
  std::string erase;
  // The chat mark takes column 1, the x's columns 2 to 61 and the blank column 62, so the 13
  // letters a to m fill columns 63 to 75. They are erased one by one and written again on the next
  // line.
  for (int i = 0; i < 13; ++i) erase += "\b \b";
  EXPECT_NE(sent.find("klm" + erase + "\r\nabcdefghijklmnop"), std::string::npos) << sent;
}

TEST_F(Input, ChatBackspaceErasesOnScreenAndInTheWord) {
  // "abX" then backspace: the word carried over is "abc...", without X.
  harness::TypeKeysSlowly(kF2 + std::string(60, 'x') + " abX\bcdefghijklmnop\x1b");
  EXPECT_EQ(GetKey(), 3);
  std::string sent = fake::TakeSent();
  EXPECT_NE(sent.find("X\b \b"), std::string::npos);
  EXPECT_NE(sent.find("\r\nabcdefghijklmnop"), std::string::npos) << sent;
}

}  // namespace
