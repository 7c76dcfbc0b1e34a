// When an idle wait may sleep long: only while nothing is in flight that no
// descriptor would announce (bytes in a UART or a line's buffers, a line
// without a descriptor, an interrupt waiting for the CPU).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pc/board.h"
#include "pc/cpu.h"
#include "pc/internal.h"
#include "pc/line.h"
#include "pc/pic.h"
#include "pc/serial.h"

namespace {

constexpr uint16_t kBase = 0x3F8;   // COM1, IRQ 4

class SerialQuietTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::PicReset();
    pc::EnableInterrupts();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer = sv[1];
    uint32_t baud = 0;
    std::string error;
    auto line = pc::OpenLine("fd:" + std::to_string(sv[0]), baud, error);
    ASSERT_TRUE(line) << error;
    pc::WireComPort(0, std::move(line), baud);
  }
  void TearDown() override {
    pc::UnwireComPort(0);
    if (peer >= 0) close(peer);
    pc::PicReset();
    pc::EnableInterrupts();
  }
  // Polls the machine until the caller's bytes have reached the UART.
  bool ArriveInUart() {
    for (int i = 0; i < 200; ++i) {
      pc::SerialPoll();
      if (pc::BoardPort(0)->uart.rxCount > 0) return true;
      pollfd p{peer, 0, 0};
      poll(&p, 1, 1);
    }
    return false;
  }

  int peer = -1;
};

TEST_F(SerialQuietTest, QuietLineAndItsBytesInFlight) {
  pc::SerialPoll();
  EXPECT_TRUE(pc::SerialQuiet()) << "an idle line with a descriptor";

  uint32_t arrivals = pc::SerialArrivals();
  ASSERT_EQ(write(peer, "k", 1), 1);
  ASSERT_TRUE(ArriveInUart());
  EXPECT_NE(pc::SerialArrivals(), arrivals) << "the next wait must not sleep";
  EXPECT_FALSE(pc::SerialQuiet()) << "a received byte waits in the UART";
  EXPECT_EQ(pc::InPort(kBase), 'k');
  EXPECT_TRUE(pc::SerialQuiet());

  pc::OutPort(kBase, 'x');   // taken by the line, sent at its next poll
  EXPECT_FALSE(pc::SerialQuiet()) << "output waits in the line's buffer";
  pc::SerialPoll();
  EXPECT_TRUE(pc::SerialQuiet());
  char got = 0;
  EXPECT_EQ(read(peer, &got, 1), 1);
  EXPECT_EQ(got, 'x');
}

// A byte below the FIFO's trigger level is announced only by the character
// time-out, which idle polls count: until it is raised, waits must not sleep.
TEST_F(SerialQuietTest, CharacterTimeOutBeingCounted) {
  pc::OutPort(kBase + 2, 0xC1);   // FIFO on, trigger level 14
  pc::OutPort(kBase + 1, 0x01);   // received-data interrupt (OUT2 stays off)
  EXPECT_FALSE(pc::SerialInFlight());
  ASSERT_EQ(write(peer, "k", 1), 1);
  ASSERT_TRUE(ArriveInUart());
  EXPECT_TRUE(pc::SerialInFlight());
  for (int i = 0; i < 8 && pc::SerialInFlight(); ++i) pc::SerialPoll();
  EXPECT_FALSE(pc::SerialInFlight()) << "the time-out is raised within a few polls";
  EXPECT_EQ(pc::InPort(kBase + 2) & 0x0F, 0x0C) << "IIR: character time-out";
  EXPECT_EQ(pc::InPort(kBase), 'k');
  EXPECT_FALSE(pc::SerialInFlight());
  pc::OutPort(kBase + 1, 0x00);
  pc::OutPort(kBase + 2, 0x00);
}

TEST_F(SerialQuietTest, InterruptWaitingForTheCpu) {
  pc::DisableInterrupts();
  pc::OutPort(0x21, pc::PicMask(0) & ~0x10);   // IRQ 4 open
  pc::PicSetRequest(4, true);
  EXPECT_FALSE(pc::SerialQuiet());
  EXPECT_TRUE(pc::SerialInFlight());
  pc::PicSetRequest(4, false);
  EXPECT_TRUE(pc::SerialQuiet());
  EXPECT_FALSE(pc::SerialInFlight());
}

// A port the FOSSIL driver has initialised is quiet whenever neither of
// its buffers holds a byte, so an idle FOSSIL session sleeps as long as a
// UART one.
TEST_F(SerialQuietTest, FossilPortQuietWithEmptyBuffers) {
  pc::SetFossilResident(true);
  auto int14 = [](uint8_t ah, uint8_t al) {
    pc::Registers r;
    r.ax = uint16_t(ah) << 8 | al;
    r.dx = 0;
    pc::Intr(0x14, r);
    return r.ax;
  };
  ASSERT_EQ(int14(0x04, 0), 0x1954);
  pc::SerialPoll();
  EXPECT_TRUE(pc::SerialQuiet()) << "initialised, nothing in flight";

  ASSERT_EQ(write(peer, "k", 1), 1);
  bool arrived = false;
  for (int i = 0; i < 200 && !arrived; ++i) {
    pc::SerialPoll();
    arrived = (int14(0x03, 0) & 0x0100) != 0;
    pollfd p{peer, 0, 0};
    poll(&p, 1, 1);
  }
  ASSERT_TRUE(arrived);
  EXPECT_FALSE(pc::SerialQuiet()) << "a received byte waits in the driver's buffer";
  EXPECT_EQ(int14(0x02, 0), 'k');
  EXPECT_TRUE(pc::SerialQuiet());
  int14(0x05, 0);
}

TEST_F(SerialQuietTest, LineWithoutDescriptorNeverQuiet) {
  pc::WireComPort(1, std::make_unique<pc::MemoryLine>(), 38400);
  EXPECT_FALSE(pc::SerialQuiet()) << "nothing could wake a sleep for its input";
  pc::UnwireComPort(1);
  EXPECT_TRUE(pc::SerialQuiet());
}

}  // namespace
