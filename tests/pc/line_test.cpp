// Connections behind the COM ports: descriptors, TCP out and in, telnet and
// UTF-8 on the wire, carrier loss, hanging up, and start-up from PC_COMn.
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "pc/board.h"
#include "pc/com_fixture.h"
#include "pc/machine.h"
#include "pc/settings.h"
#include "pc/line_fd.h"
#include "pc/telnet.h"
#include "support/sockets.h"

namespace {

// The caller's end of a connection.
struct Peer {
  int fd = -1;
  ~Peer() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void Send(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }
  // What has arrived, waiting up to a bound for the first bytes.
  std::string Receive(int waitMs = 2000) {
    std::string s;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, s.empty() ? waitMs : 0) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, n);
    }
    return s;
  }
  bool SeesEnd() {
    char c;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 2000) > 0 && read(fd, &c, 1) == 0;
  }
};

// A socket pair: one end for the line ("fd:N"), the other for the peer.
std::string Pair(Peer& peer) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  peer.fd = sv[1];
  return "fd:" + std::to_string(sv[0]);
}

std::unique_ptr<pc::Line> Open(const std::string& setting, uint32_t* baud = nullptr) {
  uint32_t b = 0;
  std::string error;
  auto line = pc::OpenLine(setting, b, error);
  EXPECT_TRUE(line) << setting << ": " << error;
  if (baud) *baud = b;
  return line;
}

// Reads what the line has, polling it a bounded number of times.
std::string ReadLine(pc::Line& line, size_t want) {
  std::string s;
  uint8_t buf[4096];
  for (int i = 0; i < 2000 && s.size() < want && line.Connected(); ++i) {
    line.Poll();
    int n = line.Read(buf, sizeof buf);
    s.append(reinterpret_cast<char*>(buf), n);
    if (n == 0) usleep(1000);
  }
  return s;
}

TEST(LineTest, DescriptorCarriesBothWays) {
  Peer peer;
  auto line = Open(Pair(peer));
  peer.Send("abc");
  EXPECT_EQ(ReadLine(*line, 3), "abc");
  EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>("xyz\xFF"), 4), 4);
  line->Poll();
  EXPECT_EQ(peer.Receive(), "xyz\xFF");
  EXPECT_TRUE(line->Connected());
}

TEST(LineTest, TelnetOnTheWire) {
  Peer peer;
  auto line = Open(Pair(peer) + ",telnet");
  EXPECT_EQ(peer.Receive(), pc::TelnetOffer());
  peer.Send("k\xFF\xFD\x1F" "a\r\n");          // DO NAWS in the middle
  EXPECT_EQ(ReadLine(*line, 3), "ka\r");
  line->Poll();
  EXPECT_EQ(peer.Receive(), "\xFF\xFC\x1F");   // WONT NAWS
  line->Write(reinterpret_cast<const uint8_t*>("\xFF"), 1);
  line->Poll();
  EXPECT_EQ(peer.Receive(), "\xFF\xFF");
}

TEST(LineTest, Utf8BothWays) {
  Peer peer;
  auto line = Open(Pair(peer) + ",utf8");
  line->Write(reinterpret_cast<const uint8_t*>("\xC9\xCD" "A\x1B"), 4);   // ╔═, text, ESC
  line->Poll();
  EXPECT_EQ(peer.Receive(), "\u2554\u2550" "A\x1B");
  peer.Send("\u00e9" "b\u2554");                        // é, b, ╔ (sent in pieces)
  EXPECT_EQ(ReadLine(*line, 3), "\x82" "b\xC9");
}

TEST(LineTest, Utf8SequenceCutAcrossBlocks) {
  Peer peer;
  std::string setting = Pair(peer) + ",utf8";
  int fd = std::stoi(setting.substr(3));
  auto line = Open(setting);
  peer.Send("\xE2");                    // the start of a three-byte sequence...
  int waiting = 1;
  for (int i = 0; i < 2000 && waiting > 0; ++i) {
    line->Poll();
    ioctl(fd, FIONREAD, &waiting);
    if (waiting > 0) usleep(1000);
  }
  ASSERT_EQ(waiting, 0);
  std::string block(4096, 'A');          // ...cut short by a full block of text
  peer.Send(block);
  std::string got = ReadLine(*line, block.size() + 1);
  EXPECT_EQ(got.size(), block.size() + 1);
  EXPECT_TRUE(got == "?" + block);
}

TEST(LineTest, HandedOverDescriptorGoesBackAsItCame) {
  Peer peer;
  std::string setting = Pair(peer);
  int kept = dup(std::stoi(setting.substr(3)));   // the handing program's copy
  {
    auto line = Open(setting);
    EXPECT_NE(fcntl(kept, F_GETFL) & O_NONBLOCK, 0);
  }
  EXPECT_EQ(fcntl(kept, F_GETFL) & O_NONBLOCK, 0);
  close(kept);
}

TEST(LineTest, PeerClosingDropsCarrier) {
  Peer peer;
  auto line = Open(Pair(peer));
  peer.Send("z");
  peer.Close();
  EXPECT_EQ(ReadLine(*line, 1), "z");   // what was sent before the close still arrives
  ReadLine(*line, 2);
  EXPECT_FALSE(line->Connected());
  // Writes to a line without carrier are taken and go nowhere: nothing blocks.
  EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>("gone"), 4), 4);
}

TEST(LineTest, HangupSignalDropsCarrier) {
  Peer peer;
  auto line = Open(Pair(peer));
  pc::LineInstallSignals();
  raise(SIGHUP);
  EXPECT_FALSE(line->Connected());
  EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>("x"), 1), 1);
  pc::lineHangupSignal = 0;
  EXPECT_TRUE(line->Connected());
}

TEST(LineTest, TerminalDevice) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  Peer peer;
  peer.fd = master;
  auto line = Open(std::string("tty:") + ptsname(master) + ",baud=9600");
  peer.Send("raw\r");                     // raw mode: the CR stays a CR
  EXPECT_EQ(ReadLine(*line, 4), "raw\r");
  line->Write(reinterpret_cast<const uint8_t*>("ok\n"), 3);
  line->Poll();
  EXPECT_EQ(peer.Receive(), "ok\n");      // no output processing either
  EXPECT_TRUE(line->Connected());          // a pty has no carrier line: always there
}

// A pseudo-terminal: the caller's end (master) and the device's name.
struct Pty {
  int master = -1;
  std::string device;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) device = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(LineTest, TerminalsAreRawForTheSessionAndGiveTheirSettingsBack) {
  for (const char* kind : {"fd:", "tty:"}) {
    Pty pty;
    ASSERT_FALSE(pty.device.empty());
    // A second descriptor on the device watches its settings.
    int watch = open(pty.device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watch, 0);
    termios before;
    ASSERT_EQ(tcgetattr(watch, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO) << "a fresh pty is cooked";
    int fd = open(pty.device.c_str(), O_RDWR | O_NOCTTY);
    std::string setting = kind == std::string("fd:") ? "fd:" + std::to_string(fd) : "tty:" + pty.device;
    auto line = Open(setting);
    termios during;
    tcgetattr(watch, &during);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) << kind;
    EXPECT_FALSE(during.c_oflag & OPOST) << kind;
    EXPECT_FALSE(during.c_iflag & (ICRNL | IXON | ISTRIP)) << kind;
    EXPECT_EQ(during.c_cflag & CSIZE, tcflag_t(CS8)) << kind;
    // Interrupt, end-of-file and CR pass as bytes; LF leaves as LF.
    Peer peer;
    peer.fd = pty.master;
    peer.Send("\x03\x04\x1a" "1\r");
    EXPECT_EQ(ReadLine(*line, 5), "\x03\x04\x1a" "1\r") << kind;
    line->Write(reinterpret_cast<const uint8_t*>("a\nb"), 3);
    line->Poll();
    EXPECT_EQ(peer.Receive(), "a\nb") << kind;
    peer.fd = -1;
    line.reset();
    termios after;
    tcgetattr(watch, &after);
    EXPECT_TRUE(SameSettings(before, after)) << kind;
    close(watch);
    if (kind == std::string("tty:")) close(fd);
  }
}

TEST(LineTest, OpenErrors) {
  const char* bad[] = {"", "bogus:1", "fd:abc", "fd:60000", "tcp:nohostnoport", "stdio,fast",
                       "fd:0,auto", "fd:0,telnet,xterm2", "fd:0,utf8,",
                       "fd:0,baud=x", "tty:/nonexistent/tty", "listen:999999", "listen:0", "tcp:localhost:http",
                       "listen::2323", "listen:[]:2323,telnet"};
  for (const char* setting : bad) {
    uint32_t baud;
    std::string error;
    EXPECT_FALSE(pc::OpenLine(setting, baud, error)) << setting;
    EXPECT_FALSE(error.empty()) << setting;
  }
  // An empty host is no shorthand for every network: the message names both ways to write it.
  uint32_t baud;
  std::string empty;
  EXPECT_FALSE(pc::OpenLine("listen::2323,telnet", baud, empty));
  EXPECT_NE(empty.find("write listen:2323 for this machine only, or listen:0.0.0.0:2323 for every network"),
            std::string::npos) << empty;
  // Nobody listens on a port that was free a moment ago.
  std::string error;
  EXPECT_FALSE(pc::OpenLine("tcp:127.0.0.1:" + std::to_string(FreePort()), baud, error));
}

TEST(LineTest, ProfileOptions) {
  const std::string clear = "\x1b[H\x1b[2J";
  const std::string grey = "\x1b[0;37m", greyOnBlack = "\x1b[0;37;40m";
  struct Case {
    const char* options;
    std::string wire;   // for form feed, ╔, a colour change
    std::string data;   // for DEL, "é"
  } cases[] = {
      {"", "\x0C\xC9" + grey, "\x7F\xC3\xA9"},
      {",ffclear", clear + "\xC9" + grey, "\x7F\xC3\xA9"},
      {",delbs", "\x0C\xC9" + grey, "\x08\xC3\xA9"},
      {",blackbg", "\x0C\xC9" + greyOnBlack, "\x7F\xC3\xA9"},
      {",xterm", clear + "\u2554" + greyOnBlack, "\x08\x82"},
      {",utf8,delbs", "\x0C\u2554" + grey, "\x08\x82"},
      {",telnet,xterm", pc::TelnetOffer() + clear + "\u2554" + greyOnBlack, "\x08\x82"},
  };
  for (const Case& c : cases) {
    Peer peer;
    auto line = Open(Pair(peer) + c.options);
    line->Write(reinterpret_cast<const uint8_t*>("\x0C\xC9\x1b[0;37m"), 9);
    line->Poll();
    EXPECT_EQ(peer.Receive(), c.wire) << c.options;
    peer.Send("\x7F\xC3\xA9");
    EXPECT_EQ(ReadLine(*line, c.data.size()), c.data) << c.options;
  }
}

// A telnet client that answers TERMINAL-TYPE with name (or never answers
// when name is empty) while the line opens.
struct AnsweringPeer {
  Peer peer;
  std::string setting;
  std::thread thread;
  std::atomic<bool> opened{false};   // the line has chosen: the peer stops
  explicit AnsweringPeer(const std::string& name) {
    setting = Pair(peer) + ",telnet,auto";
    if (name.empty()) return;
    int fd = peer.fd;
    thread = std::thread([this, fd, name] {
      const std::string iac = "\xFF", send = "\xFF\xFA\x18\x01\xFF\xF0";
      std::string seen;
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool agreed = false;
      int answered = 0;
      while (!opened && std::chrono::steady_clock::now() < giveUp) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
        if (!agreed && seen.find("\xFF\xFD\x18") != std::string::npos) {
          agreed = true;
          std::string will = "\xFF\xFB\x18";
          (void)!write(fd, will.data(), will.size());
        }
        for (size_t at; (at = seen.find(send)) != std::string::npos; ++answered) {
          seen.erase(0, at + send.size());
          std::string is = iac + "\xFA\x18" + std::string(1, '\0') + name + iac + "\xF0";
          (void)!write(fd, is.data(), is.size());
        }
      }
    });
  }
  ~AnsweringPeer() {
    if (thread.joinable()) thread.join();
  }
};

TEST(LineTest, AutoProfileFromTheTerminalType) {
  struct Case {
    const char* name;
    bool xterm;
    const char* said;   // on standard error
  } cases[] = {
      {"xterm-256color", true,
       ": terminal xterm-256color: the xterm profile (utf8, ffclear, delbs, blackbg)\n"},
      {"SyncTERM", false, ": terminal SyncTERM: a BBS terminal, exact bytes, DEL as BS\n"},
      {"", false, ": no terminal type (no answer within a second): exact bytes, DEL as BS\n"},
  };
  for (const Case& c : cases) {
    AnsweringPeer caller(c.name);
    ::testing::internal::CaptureStderr();
    auto line = Open(caller.setting);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, caller.setting + c.said) << c.name;
    caller.opened = true;
    if (caller.thread.joinable()) caller.thread.join();
    caller.peer.Receive(200);   // the negotiation
    line->Write(reinterpret_cast<const uint8_t*>("\x0C"), 1);
    line->Poll();
    EXPECT_EQ(caller.peer.Receive(), c.xterm ? "\x1b[H\x1b[2J" : "\x0C") << c.name;
    // Backspace works whichever byte the terminal sends for it.
    caller.peer.Send("5\x7F\x08");
    std::string typed;
    for (int i = 0; i < 10 && typed.size() < 3; ++i) {
      pc::LineEvent e;
      while (line->TakeEvent(e)) {
      }   // the terminal's names, which come before the keys
      typed += ReadLine(*line, 3 - typed.size());
    }
    EXPECT_EQ(typed, "5\x08\x08") << c.name;
  }
}

TEST(LineTest, BaudOption) {
  Peer a, b;
  uint32_t baud = 0;
  auto line = Open(Pair(a), &baud);
  EXPECT_EQ(baud, 38400u);
  line = Open(Pair(b) + ",telnet,baud=9600", &baud);
  EXPECT_EQ(baud, 9600u);
  EXPECT_FALSE(line->Paced());
  Peer c;
  EXPECT_TRUE(Open(Pair(c) + ",paced,baud=2400")->Paced());
}

// A socket holds the caller back while the receiver is full unless the
// line is set to have no flow control.
TEST(LineTest, NoflowOption) {
  Peer a, b;
  EXPECT_TRUE(Open(Pair(a))->FlowControl());
  EXPECT_FALSE(Open(Pair(b) + ",paced,noflow")->FlowControl());
}

// A break for the caller is IAC BRK on a telnet line, once where it
// begins, and nothing on a plain socket; the caller's IAC BRK comes in as
// a break at its place among the bytes.
TEST(LineTest, BreakBothWays) {
  struct Case { const char* options; std::string onTheWire; } cases[] = {
      {",telnet", "\xFF\xF3"}, {"", ""}};
  pc::LineEvent brk, brkEnd;
  brk.kind = pc::LineEvent::kBreak;
  brkEnd.kind = pc::LineEvent::kBreakEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Peer peer;
    auto line = Open(Pair(peer) + c.options);
    line->Poll();
    peer.Receive(50);   // the telnet offer
    line->SendEvent(brk);
    line->Write(reinterpret_cast<const uint8_t*>("z"), 1);
    line->SendEvent(brkEnd);
    line->Write(reinterpret_cast<const uint8_t*>("w"), 1);
    line->Poll();
    EXPECT_EQ(peer.Receive(), c.onTheWire + "zw");
  }
  Peer peer;
  auto line = Open(Pair(peer) + ",telnet");
  peer.Send(std::string("a\xFF\xF3") + "b");
  EXPECT_EQ(ReadLine(*line, 1), "a");
  pc::LineEvent e;
  EXPECT_TRUE(line->TakeEvent(e));
  EXPECT_EQ(e.kind, pc::LineEvent::kBreak);
  EXPECT_EQ(ReadLine(*line, 1), "b");
  EXPECT_FALSE(line->TakeEvent(e));
}

// A transport that keeps what reaches it: the bytes and the break's
// changes, in order.
class RecordingTransport : public pc::Transport {
 public:
  explicit RecordingTransport(std::string& log) : log_(log) {}
  int Receive(uint8_t*, int) override { return 0; }
  int Send(const uint8_t* buf, int n) override {
    log_.append(reinterpret_cast<const char*>(buf), n);
    return n;
  }
  void SetBreak(bool on, uint64_t heldNs) override {
    log_ += on ? "[on]" : "[off after " + std::to_string(heldNs) + "]";
  }
  int InFd() const override { return -1; }
  int OutFd() const override { return -1; }

 private:
  std::string& log_;
};

// A break the program holds reaches a device as a break held from its
// beginning to its end (a tty's TIOCSBRK and TIOCCBRK), after the bytes
// sent before it, with the time the program held it; a telnet chain
// carries it as IAC BRK instead and leaves the device alone.
TEST(LineTest, HeldBreakReachesTheTransportUntilItEnds) {
  struct Case { bool telnet; std::string log; } cases[] = {
      {false, "a[on]b[off after 33333]c"}, {true, "a\xFF\xF3" "bc"}};
  pc::LineEvent brk, brkEnd;
  brk.kind = pc::LineEvent::kBreak;
  brkEnd.kind = pc::LineEvent::kBreakEnd;
  brkEnd.heldNs = 33333;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.telnet);
    std::string log;
    pc::LineOptions opt;
    opt.telnet = c.telnet;
    pc::StreamLine line(std::make_unique<RecordingTransport>(log), opt);
    log.clear();   // the telnet offer
    auto put = [&](const char* s) { line.Write(reinterpret_cast<const uint8_t*>(s), 1); };
    put("a");
    line.SendEvent(brk);
    put("b");
    line.SendEvent(brkEnd);
    put("c");
    line.Poll();
    EXPECT_EQ(log, c.log);
  }
}

TEST(LineTest, TcpOutAndListenIn) {
  // Out: the program dials a listening peer.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  auto out = Open("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  Peer dialled;
  dialled.fd = accept(listener, nullptr, nullptr);
  close(listener);
  dialled.Send("hi");
  EXPECT_EQ(ReadLine(*out, 2), "hi");

  // In: the program waits for one caller.
  int port = FreePort();
  Peer caller;
  std::thread dial([&] {
    for (int i = 0; i < 500 && caller.fd < 0; ++i) {
      caller.fd = ConnectTo(port);
      if (caller.fd < 0) usleep(10000);
    }
  });
  auto in = Open("listen:" + std::to_string(port));
  dial.join();
  ASSERT_GE(caller.fd, 0);
  in->Write(reinterpret_cast<const uint8_t*>("welcome"), 7);
  in->Poll();
  EXPECT_EQ(caller.Receive(), "welcome");
}

// A connection that ends before it says anything (a port probe, a health
// check) is not the caller: the line goes on waiting for the real one.
TEST(LineTest, ListenerSkipsConnectionsThatEndUnheard) {
  int port = FreePort();
  Peer caller;
  std::thread dial([&] {
    int probe = -1;
    for (int i = 0; i < 500 && probe < 0; ++i) {
      probe = ConnectTo(port);
      if (probe < 0) usleep(10000);
    }
    close(probe);
    // A health check that resets its connection.
    int reset = ConnectTo(port);
    linger hard{1, 0};
    setsockopt(reset, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(reset);
    usleep(300000);
    caller.fd = ConnectTo(port);
  });
  auto in = Open("listen:" + std::to_string(port));
  dial.join();
  ASSERT_TRUE(in);
  ASSERT_GE(caller.fd, 0);
  EXPECT_TRUE(in->Connected());
  caller.Send("key");
  EXPECT_EQ(ReadLine(*in, 3), "key");
}

class WiredLineTest : public ComFixture {
 protected:
  void SetUp() override {
    pc::MachineReset();
    pc::WireComPort(0, Open(Pair(peer)));
  }
  void Poll() {
    pc::SerialPoll();
    Step();
  }
  Peer peer;
};

TEST_F(WiredLineTest, BytesReachTheUartAndLeaveIt) {
  peer.Send("dial");
  std::string got;
  // The characters come in at the line's pace: poll until they are there.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < 4 && std::chrono::steady_clock::now() < giveUp) {
    Poll();
    while (In(5) & 0x01) got += char(In(0));
  }
  EXPECT_EQ(got, "dial");
  for (char c : std::string("tone")) Out(0, c);
  Poll();
  EXPECT_EQ(peer.Receive(), "tone");
}

// A tty: line on a pseudo-terminal: the UART's divisor and LCR set the
// device's speed and frame. The kernel keeps a pseudo-terminal at eight
// bits without parity whatever it is given (only the parity's sense and
// the stop bits stay as set), gives it no modem lines (TIOCMGET and
// TIOCMSET fail) and carries no break over it: there the UART's modem
// inputs follow the carrier and a break sends no byte.
class TtyLineTest : public ComFixture {
 protected:
  void SetUp() override {
    pc::MachineReset();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    device = ptsname(master);
    pc::WireComPort(0, Open("tty:" + device));
    slave = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
  }
  void TearDown() override {
    pc::UnwireComPort(0);
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  int master = -1, slave = -1;
  std::string device;
};

TEST_F(TtyLineTest, DivisorAndFrameReachTheDeviceModemLinesFollowTheCarrier) {
  struct Case { uint16_t divisor; uint8_t lcr; speed_t speed; bool odd, two; } cases[] = {
      {48, 0x1A, B2400, false, false},   // 7E1
      {12, 0x0B, B9600, true, false},    // 8O1
      {3, 0x07, B38400, false, true},    // 8N2
      {1, 0x00, B115200, false, false}}; // 5N1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    Out(3, 0x80);
    Out(0, c.divisor & 0xFF);
    Out(1, c.divisor >> 8);
    Out(3, c.lcr);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two);
  }
  int bits;
  if (ioctl(slave, TIOCMGET, &bits) != 0) {
    EXPECT_EQ(In(6) & 0xF0, 0xB0);    // DCD, DSR, CTS with the carrier; no RI
  }
  Out(4, 0x09);                       // RTS off: no effect on a pty, nothing fails
  Out(3, 0x43);                       // a break: no byte on a pty
  Out(3, 0x03);
  Out(4, 0x0B);
  pc::SerialPoll();
  pollfd p{master, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0);
}

// A break held on a tty: line. The kernel takes TIOCSBRK and TIOCCBRK on a
// pseudo-terminal but carries no break across it (what the device is told
// is checked with a recording transport above): here the break sends no
// byte, the character shifted out under it is lost, and the line goes on
// after its end. A kernel that refuses the calls on a pty is said so.
// A device has flow control when its settings ask for hardware flow
// control (CRTSCTS); without it the caller's bytes overrun the UART.
TEST_F(TtyLineTest, FlowControlFollowsCrtscts) {
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  ASSERT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(pc::BoardPort(0)->line->FlowControl());
  EXPECT_TRUE(pc::BoardPort(0)->uart.overruns);
  t.c_cflag |= CRTSCTS;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  if (!(t.c_cflag & CRTSCTS)) GTEST_SKIP() << "the pseudo-terminal does not keep CRTSCTS";
  pc::WireComPort(0, Open("tty:" + device));
  EXPECT_TRUE(pc::BoardPort(0)->line->FlowControl());
  EXPECT_FALSE(pc::BoardPort(0)->uart.overruns);
}

TEST_F(TtyLineTest, HeldBreakSendsNoByteAndTheLineGoesOn) {
  if (ioctl(slave, TIOCSBRK) != 0 || ioctl(slave, TIOCCBRK) != 0)
    std::cout << "[   NOTE   ] the kernel refuses TIOCSBRK on a pseudo-terminal: "
                 "only the bytes around the break are checked\n";
  Out(0, 'a');
  pc::SerialPoll();                   // on the line before the break
  Out(3, 0x43);
  Out(0, 'n');                        // lost in the spacing state
  for (int i = 0; i < 5; ++i) pc::SerialPoll();
  Out(3, 0x03);
  Out(0, 'k');
  pc::SerialPoll();
  std::string got;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < 2 && std::chrono::steady_clock::now() < giveUp) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      pc::SerialPoll();
      continue;
    }
    char buf[16];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) got.append(buf, size_t(n));
  }
  EXPECT_EQ(got, "ak");
  pollfd p{master, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0) << "nothing more";
}

TEST_F(WiredLineTest, PeerClosingIsCarrierLoss) {
  EXPECT_EQ(In(6), 0xB0);
  peer.Close();
  // The line looks again a moment after an empty read; poll until it does.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((In(6) & 0x80) && std::chrono::steady_clock::now() < giveUp) Poll();
  EXPECT_EQ(In(6) & 0xF0, 0);
  EXPECT_FALSE(pc::BoardPort(0)->line->Connected());
}

// A hang-up behind a long paste drops DCD as soon as it happens, as a
// modem's does, not after the paste has come through at the line's pace;
// the rest of the paste never reaches the UART.
TEST_F(WiredLineTest, HangupOvertakesQueuedInput) {
  fcntl(peer.fd, F_SETFL, fcntl(peer.fd, F_GETFL) | O_NONBLOCK);
  const std::string block(4096, 'k');
  size_t sent = 0;
  for (ssize_t n; (n = write(peer.fd, block.data(), block.size())) > 0;) sent += size_t(n);
  ASSERT_GT(sent, 65536u);   // minutes at the line's 38400 baud
  peer.Close();
  size_t received = 0;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((In(6) & 0x80) && std::chrono::steady_clock::now() < giveUp) {
    Poll();
    while (In(5) & 0x01) In(0), ++received;
  }
  EXPECT_EQ(In(6) & 0x80, 0) << "carrier still up after " << received << " of " << sent << " bytes";
  EXPECT_FALSE(pc::BoardPort(0)->line->InputWaiting());
  for (int i = 0; i < 100; ++i) {
    Poll();
    while (In(5) & 0x01) In(0), ++received;
  }
  EXPECT_LT(received, sent / 2);
}

// A caller that stops reading fills the connection: the transmitter's
// character then waits for the connection's room, which the line's
// descriptor announces, and nothing else is due that would keep the
// machine from sleeping.
TEST_F(WiredLineTest, AFullConnectionLetsTheMachineSleep) {
  bool full = false;
  for (int i = 0; i < 2000000 && !full; ++i) {
    if (In(5) & 0x20) {
      Out(0, 'x');
      continue;
    }
    Poll();
    full = !(In(5) & 0x20) && pc::BoardPort(0)->line->OutputWaiting();
  }
  ASSERT_TRUE(full);
  for (int i = 0; i < 5; ++i) Poll();
  EXPECT_FALSE(pc::SerialInFlight());
  int64_t due = pc::BoardNextCharDueNs();
  EXPECT_TRUE(due < 0 || due > int64_t(pc::HostMonotonicNanos())) << due;
  pollfd fds[4];
  int n = pc::BoardPort(0)->line->WaitFds(fds, 4);
  bool waitsForRoom = false;
  for (int k = 0; k < n; ++k) waitsForRoom |= (fds[k].events & POLLOUT) != 0;
  EXPECT_TRUE(waitsForRoom);
  // The caller reads again: everything comes.
  size_t got = 0;
  for (int i = 0; i < 400 && (got == 0 || (In(5) & 0x40) == 0); ++i) {
    Poll();
    got += peer.Receive(10).size();
  }
  EXPECT_GT(got, 0u);
}

TEST_F(WiredLineTest, DroppingDtrHangsUpTheCaller) {
  Out(0, 'b');
  Out(0, 'y');
  Out(4, 0x08);
  EXPECT_EQ(peer.Receive(), "by");   // what was sent before goes out first
  EXPECT_TRUE(peer.SeesEnd());
  EXPECT_EQ(In(6) & 0x80, 0);
}

TEST_F(WiredLineTest, ABlockedConnectionHoldsTheByteInTheTransmitter) {
  // Write far more than the socket buffers hold; whenever the transmitter
  // stays full the peer reads. Nothing may be lost or reordered.
  std::string sent, got;
  for (int i = 0; i < 400000; ++i) sent += char(i * 7 % 251);
  bool sawFull = false;
  for (size_t i = 0; i < sent.size();) {
    if (In(5) & 0x20) {
      Out(0, sent[i++]);
      continue;
    }
    Poll();
    if (!(In(5) & 0x20)) {
      sawFull = true;
      got += peer.Receive(10);
    }
  }
  for (int i = 0; i < 200 && got.size() < sent.size(); ++i) {
    Poll();
    got += peer.Receive(10);
  }
  EXPECT_TRUE(sawFull);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST(SerialStartupTest, WiresPortsFromSettings) {
  Peer peer;
  std::string setting = Pair(peer) + ",baud=2400";
  setenv("PC_COM2", setting.c_str(), 1);
  EXPECT_FALSE(pc::SerialUsesStdio());
  pc::SerialStartup();
  EXPECT_TRUE(pc::ComPortWired(1));
  EXPECT_FALSE(pc::ComPortWired(0));
  EXPECT_EQ(pc::BoardPort(1)->base, 0x2F8);
  EXPECT_EQ(pc::BoardPort(1)->irq, 3);
  pc::OutPort(0x2FB, 0x83);
  EXPECT_EQ(pc::InPort(0x2F8), 48);   // 2400 baud
  pc::OutPort(0x2FB, 0x03);
  pollfd fds[8];
  EXPECT_EQ(pc::SerialWaitFds(fds, 8), 1) << "the line's input";
  pc::SerialShutdown();
  EXPECT_FALSE(pc::ComPortWired(1));
  unsetenv("PC_COM2");
}

TEST(SerialStartupTest, StdioAndBadSettings) {
  struct Case { const char* value; bool stdio; } cases[] = {
      {"stdio", true}, {"stdio,telnet", true}, {"stdiox", false}, {"fd:3", false}};
  for (const Case& c : cases) {
    setenv("PC_COM4", c.value, 1);
    EXPECT_EQ(pc::SerialUsesStdio(), c.stdio) << c.value;
  }
  unsetenv("PC_COM4");
  setenv("PC_COM3", "tcp:127.0.0.1", 1);
  EXPECT_EXIT(pc::SerialStartup(), ::testing::ExitedWithCode(1), "PC_COM3");
  unsetenv("PC_COM3");
  setenv("PC_UART", "8251", 1);
  EXPECT_EXIT(pc::SerialStartup(), ::testing::ExitedWithCode(1), "PC_UART");
  unsetenv("PC_UART");
}

}  // namespace
