// The resident FOSSIL driver as the serial library's FOSSIL back-end calls
// it through INT 14h.
#include <cstring>
#include <string>

#include "pc/com_fixture.h"
#include "support/tmpdir.h"   // ScopedEnv

namespace {

class FossilDriverTest : public ComFixture {
 protected:
  void SetUp() override {
    ComFixture::SetUp();
    pc::SetFossilResident(true);
  }
  void TearDown() override {
    pc::SetIntrBuffer(nullptr, 0);
    ComFixture::TearDown();
  }
  pc::Registers Call(uint8_t ah, uint8_t al = 0, uint16_t dx = 0, uint16_t cx = 0) {
    pc::Registers r;
    r.ax = uint16_t(ah) << 8 | al;
    r.dx = dx;
    r.cx = cx;
    pc::Intr(0x14, r);
    return r;
  }
  void Init() { ASSERT_EQ(Call(0x04).ax, 0x1954); }
  uint8_t Info(int at) {
    uint8_t block[21];
    std::memset(block, 0xFF, sizeof block);
    pc::SetIntrBuffer(block, sizeof block);
    pc::Registers r = Call(0x1B, 0, 0, 21);
    EXPECT_EQ(r.cx, 19);
    return block[at];
  }
  uint16_t Info16(int at) { return Info(at) | Info(at + 1) << 8; }
};

TEST_F(FossilDriverTest, AnswersOnlyForWiredPortsWhenResident) {
  EXPECT_EQ(Call(0x04, 0, 0).ax, 0x1954);
  EXPECT_EQ(Call(0x04, 0, 1).ax, 0x0400);   // COM2 has no line
  EXPECT_EQ(Call(0x04, 0, 9).ax, 0x0400);
  pc::SetFossilResident(false);
  EXPECT_EQ(Call(0x04, 0, 0).ax, 0x0400);
  EXPECT_EQ(Call(0x03).ax, 0x0300);
}

TEST_F(FossilDriverTest, StatusAndReceive) {
  Init();
  EXPECT_EQ(Call(0x03).ax, 0x6088);           // room, output empty; carrier, bit 3
  line->Push("ab");
  EXPECT_EQ(Call(0x03).ah() & 0x01, 0x01);
  EXPECT_EQ(In(5) & 0x01, 0);                 // the driver took the input, not the UART
  EXPECT_EQ(Call(0x02).ax, 'a');
  Pass();                                     // 'b' follows a character time later
  EXPECT_EQ(Call(0x02).ax, 'b');
  EXPECT_EQ(Call(0x03).ah() & 0x01, 0);
  EXPECT_EQ(Call(0x02).ah() & 0x07, 0x07);    // nothing can arrive: an error, not a hang
  line->Drop();
  EXPECT_EQ(Call(0x03).al(), 0x08);           // carrier gone
}

TEST_F(FossilDriverTest, DeinitialisedPortGivesInputBackToTheUart) {
  Init();
  Call(0x05);
  line->Push("u");
  Step();
  EXPECT_EQ(Drain(), "u");
}

TEST_F(FossilDriverTest, TransmitWithAndWithoutWaiting) {
  Init();
  EXPECT_EQ(Call(0x01, 'w').ah() & 0x20, 0x20);
  EXPECT_EQ(Call(0x0B, 'n').ax, 1);
  EXPECT_EQ(line->TakeOutput(), "wn");
  line->SetWriteRoom(0);                      // the caller takes nothing more
  int taken = 0;
  while (Call(0x0B, 'x').ax == 1 && taken < 5000) ++taken;
  EXPECT_EQ(taken, 1024);
  EXPECT_EQ(Call(0x03).ah() & 0x60, 0);       // no room, not empty
  EXPECT_EQ(Info16(14), 0);
  EXPECT_NE(Call(0x01, 'y').ah() & 0x80, 0);  // the waiting send gives up: time-out bit
  Call(0x09);                                 // purge output
  EXPECT_EQ(Call(0x03).ah() & 0x60, 0x60);
  line->SetWriteRoom(-1);
  Step();
  EXPECT_EQ(line->TakeOutput(), "");
}

// On a paced line the output buffer drains at the line's speed: each
// character leaves at the end of its character time, the next follows
// without a gap, and the wait knows when the next one is due. Unpaced, the
// line takes everything at once.
TEST_F(FossilDriverTest, PacedOutputDrainsAtTheLinesSpeed) {
  struct Case {
    bool paced;
    uint32_t baud;
    double after;   // character times after the twenty calls
    size_t sent;
  } cases[] = {
      {true, 2400, 0, 0},     {true, 2400, 0.5, 0},  {true, 2400, 1.5, 1},
      {true, 2400, 10.5, 10}, {true, 9600, 10.5, 10}, {true, 2400, 25, 20},
      {false, 2400, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.paced ? "paced " : "unpaced ") << c.baud << " after "
                                    << c.after);
    Wire(pc::UartType::U16550A, c.baud, c.paced);
    Init();
    const double charNs = 10 * 1e9 / c.baud;
    uint64_t start = now;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Call(0x0B, uint8_t('a' + i)).ax, 1);
    now = start + uint64_t(c.after * charNs);
    Call(0x03);
    std::string out = line->TakeOutput();
    EXPECT_EQ(out, std::string("abcdefghijklmnopqrst").substr(0, c.sent));
    EXPECT_EQ(Info16(14), 1024 - (20 - int(c.sent)));   // room in the output buffer
    if (c.paced && c.sent < 20) {
      int64_t due = pc::BoardNextCharDueNs();
      EXPECT_GT(due, int64_t(now));
      EXPECT_LE(due, int64_t(now + uint64_t(charNs) + 1));
    }
  }
}

TEST_F(FossilDriverTest, DtrAndPurgeInput) {
  Init();
  line->Push("zz");
  Pass(2);
  EXPECT_EQ(Info16(10), 1022);
  Call(0x0A);
  EXPECT_EQ(Call(0x03).ah() & 0x01, 0);
  Call(0x06, 1);
  EXPECT_FALSE(line->HungUp());
  Call(0x06, 0);
  EXPECT_TRUE(line->HungUp());
  EXPECT_EQ(Call(0x03).al() & 0x80, 0);
}

TEST_F(FossilDriverTest, XonXoffFlowControl) {
  Init();
  Call(0x0F, 0x09);                           // obey received XON/XOFF, send them too
  line->Push("\x13");
  Call(0x03);
  Call(0x0B, 'h');
  EXPECT_EQ(line->TakeOutput(), "");          // held by the caller's XOFF
  line->Push("\x11" "k");
  Pass(2);
  EXPECT_EQ(Call(0x02).ax, 'k');              // flow characters are not input
  EXPECT_EQ(line->TakeOutput(), "h");

  line->Push(std::string(800, 'f'));          // fills our buffer past three quarters
  Pass(800);
  EXPECT_EQ(line->TakeOutput(), "\x13");
  for (int i = 0; i < 600; ++i) Call(0x02);
  EXPECT_EQ(line->TakeOutput(), "\x11");      // drained below a quarter
}

TEST_F(FossilDriverTest, InformationBlock) {
  struct Case { uint32_t baud; uint8_t code; } cases[] = {
      {19200, 0}, {38400, 1}, {300, 2}, {2400, 5}, {9600, 7}, {57600, 1}, {115200, 1}};
  for (const Case& c : cases) {
    Wire(pc::UartType::U16550A, c.baud);
    Init();
    EXPECT_EQ(Info(18) >> 5, c.code) << c.baud;
  }
  EXPECT_EQ(Info16(8), 1024);
  EXPECT_EQ(Info16(12), 1024);
  line->Push("abc");
  Pass(3);
  EXPECT_EQ(Info16(10), 1021);
  line->SetWriteRoom(0);
  Call(0x0B, 'o');
  EXPECT_EQ(Info16(14), 1023);

  pc::Registers r = Call(0x00, 0xA3);         // 2400 baud, 8N1
  EXPECT_NE(r.ax, 0x00A3);                    // answered with the status
  EXPECT_EQ(Info(18) >> 5, 5);
}

TEST_F(FossilDriverTest, ShortBufferGetsWhatFits) {
  Init();
  uint8_t block[10];
  std::memset(block, 0xFF, sizeof block);
  pc::SetIntrBuffer(block, sizeof block);
  EXPECT_EQ(Call(0x1B, 0, 0, 21).cx, 10);
  EXPECT_EQ(block[8] | block[9] << 8, 1024);
}

// Received characters reach the driver's buffer no faster than the line
// carries them: the first after a quiet line at once, each further one a
// character time (start, data, parity and stop bits at the speed the
// driver runs at) after the one before. A line faster than the code table
// can name runs at its own speed; machine time at PC_CLOCK_RATE speeds the
// line up with the clock.
TEST_F(FossilDriverTest, InputComesAtTheLinesPace) {
  struct Case {
    uint32_t lineBaud;
    int params;        // function 00h's byte, -1: the speed the host left
    const char* rate;  // PC_CLOCK_RATE
    double bits, baud;
  } cases[] = {
      {38400, -1, nullptr, 10, 38400},  {2400, -1, nullptr, 10, 2400},
      {57600, -1, nullptr, 10, 57600},  {115200, -1, nullptr, 10, 115200},
      {38400, 0xA3, nullptr, 10, 2400}, {38400, 0x43, nullptr, 10, 300},
      {2400, 0x2F, nullptr, 12, 38400}, {38400, 0x1A, nullptr, 10, 19200},
      {38400, 0xE0, nullptr, 7, 9600},  {38400, 0x43, "100", 10, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lineBaud << " " << c.params << " " << (c.rate ? c.rate : ""));
    ScopedEnv rate("PC_CLOCK_RATE", c.rate);
    pc::ClockStartup();
    Wire(pc::UartType::U16550A, c.lineBaud);
    Init();
    if (c.params >= 0) Call(0x00, uint8_t(c.params));
    const double charNs = c.bits * 1e9 / c.baud;
    std::string keys = "0123456789";
    line->Push(keys);
    Call(0x03);
    uint64_t start = now;
    for (int k : {0, 1, 4, 8}) {
      now = start + uint64_t((k + 0.5) * charNs);
      Call(0x03);
      EXPECT_EQ(Info16(10), 1024 - (k + 1)) << k << " character times on";
    }
    std::string got;
    while (Call(0x03).ah() & 0x01) got += char(Call(0x02).al());
    EXPECT_EQ(got, keys.substr(0, 9));
    // Reading made no difference to the line: the tenth comes on time.
    now = start + uint64_t(9.5 * charNs);
    EXPECT_EQ(Call(0x02).al(), '9');
  }
  pc::ClockStartup();
}

// A key that finds the line quiet comes at once, however short the time
// since the last one; the wait for input knows when the next paced
// character is due, and nothing is in flight before then.
TEST_F(FossilDriverTest, QuietLineKeyAtOnceAndTheNextCharacterIsDue) {
  Init();
  line->Push("a");
  EXPECT_EQ(Call(0x02).ax, 'a');
  EXPECT_EQ(pc::BoardNextCharDueNs(), -1) << "nothing on the line: nothing due";
  line->Push("bc");
  EXPECT_EQ(Call(0x02).ax, 'b') << "the line was quiet: no delay";
  const int64_t charNs = int64_t(pc::UartCharNs(pc::BoardPort(0)->uart));
  int64_t due = pc::BoardNextCharDueNs();
  EXPECT_GT(due, int64_t(now));
  EXPECT_LE(due, int64_t(now) + charNs);
  EXPECT_FALSE(pc::SerialInFlight()) << "'c' is on its way: no reason to spin";
  now = uint64_t(due);
  EXPECT_EQ(Call(0x02).ax, 'c');
  EXPECT_EQ(pc::BoardNextCharDueNs(), -1);
}

// A paste larger than the driver's buffer is held back by the line, not
// lost: the buffer fills at the line's pace and stops there, nothing is
// due while it is full, and reading makes room for the rest.
TEST_F(FossilDriverTest, FullBufferHoldsTheLineBack) {
  Init();
  std::string paste;
  for (int i = 0; i < 1500; ++i) paste += char('!' + i % 90);
  line->Push(paste);
  Pass(1100);
  EXPECT_EQ(Info16(10), 0);
  EXPECT_EQ(pc::BoardNextCharDueNs(), -1) << "no room: nothing to wake for";
  EXPECT_FALSE(pc::SerialInFlight());
  std::string got;
  for (int i = 0; i < 3000 && got.size() < paste.size(); ++i) {
    if (Call(0x03).ah() & 0x01) got += char(Call(0x02).al());
    else Pass();
  }
  EXPECT_TRUE(got == paste) << got.size();
}

}  // namespace
