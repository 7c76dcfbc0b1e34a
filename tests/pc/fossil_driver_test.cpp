// The resident FOSSIL driver as the serial library's FOSSIL back-end calls
// it through INT 14h.
#include <cstring>
#include <string>

#include "pc/com_fixture.h"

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

TEST_F(FossilDriverTest, DtrAndPurgeInput) {
  Init();
  line->Push("zz");
  Call(0x03);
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
  EXPECT_EQ(Call(0x02).ax, 'k');              // flow characters are not input
  EXPECT_EQ(line->TakeOutput(), "h");

  line->Push(std::string(800, 'f'));          // fills our buffer past three quarters
  Call(0x03);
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
  Call(0x03);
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

}  // namespace
