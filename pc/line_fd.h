// Connections over file descriptors (sockets, terminals, pipes), shared by
// OpenLine's kinds of line. Input is read in blocks and output gathered in
// a buffer, so that a character costs no system call of its own.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>

#include "pc/line.h"
#include "pc/telnet.h"

namespace pc {

struct LineOptions {
  bool telnet = false;   // speak telnet to the caller
  bool utf8 = false;     // code page 437 goes out (and comes in) as UTF-8
  uint32_t baud = 38400;
};

class FdLine : public Line {
 public:
  // ownsFds: the descriptors are closed with the line.
  FdLine(int inFd, int outFd, const LineOptions& options, bool ownsFds);
  ~FdLine() override;

  int Read(uint8_t* buf, int max) override;
  int Write(const uint8_t* buf, int count) override;
  bool Connected() const override;
  void Hangup() override;
  int WaitFd() const override { return inFd_; }
  void Poll() override;
  bool Buffered() const override { return outPos_ < outLen_ || inPos_ < inLen_; }
  void BeforeSleep() override { Flush(); }

 protected:
  virtual bool CarrierPresent() { return true; }   // the device's own carrier signal
  virtual void DropCarrier();                      // what hanging up does to the device

 private:
  void Fill();
  bool Flush();
  void FlushFor(int ms);
  void Lost();
  void Decode(const uint8_t* in, int n);

  int inFd_, outFd_;
  // The descriptors' flags as handed over: put back before they are given
  // up, because a program that handed us a socket shares its flags.
  int inFlags_ = -1, outFlags_ = -1;
  bool owns_, isSocket_;
  LineOptions opt_;
  bool connected_ = true;
  TelnetFilter telnet_;
  // UTF-8 sequence being assembled from the caller's input.
  uint32_t utfCode_ = 0;
  int utfMore_ = 0;
  uint8_t in_[4096];
  int inPos_ = 0, inLen_ = 0;
  // Empty reads left before the next system call: 1 while input streams
  // in, more while the line is quiet (Poll always reads).
  int readCountdown_ = 1;
  bool wroteSincePoll_ = false, wroteSinceRead_ = false;
  int busyPolls_ = 1;
  static constexpr int kOutSize = 16384;
  static constexpr uint64_t kQuietNs = 250000;
  uint64_t quietUntilNs_ = 0;   // no read before this after an empty one
  uint8_t out_[kOutSize];
  int outPos_ = 0, outLen_ = 0;
};

// Raised by SIGHUP: every line has lost its carrier.
extern volatile std::sig_atomic_t lineHangupSignal;

// SIGHUP counts as loss of carrier; SIGPIPE is ignored.
void LineInstallSignals();
// Makes a descriptor non-blocking and returns the flags it had (-1 when
// it has none); for standard input and output they are also kept for
// LineRestoreStdio.
int LineSetNonBlocking(int fd);
void LineRestoreStdio();

// OpenLine's kinds (line_tcp.cpp, line_tty.cpp).
std::unique_ptr<Line> OpenTcpLine(const std::string& host, const std::string& port,
                                  const LineOptions& opt, std::string& error);
std::unique_ptr<Line> OpenListenLine(const std::string& host, const std::string& port,
                                     const LineOptions& opt, std::string& error);
std::unique_ptr<Line> OpenTtyLine(const std::string& device, const LineOptions& opt,
                                  std::string& error);

}  // namespace pc
