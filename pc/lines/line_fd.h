// Lines over file descriptors (sockets, terminals, pipes): a transport
// that owns the descriptors, their reads, writes and carrier, and the
// stream line that puts a chain of codecs (line_codec.h) between that
// transport and the program. Input is read in blocks when the machine
// finds the descriptor ready, and output gathered in a buffer that goes
// out before the machine waits, so that a character costs no system call
// of its own.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/line.h"
#include "pc/line_codec.h"
#include "pc/ring.h"

namespace pc {

struct LineOptions {
  bool telnet = false;   // speak telnet to the caller
  bool utf8 = false;     // code page 437 goes out (and comes in) as UTF-8
  bool web = false;      // a listener serving the page, the caller over a WebSocket
  bool ffclear = false;  // a form feed to the caller clears an ANSI screen
  bool delbs = false;    // DEL from the caller arrives as BS
  bool blackbg = false;  // colour changes keep the PC's black background
  bool autoProfile = false;   // telnet: the caller's terminal type chooses the profile
  bool paced = false;    // the UART sends at the line's rate (,paced)
  bool noflow = false;   // no flow control: the caller's bytes overrun the UART (,noflow)
  uint32_t baud = 38400;
  // The web line: the token the page's upgrade must present (,token=T;
  // empty: a new one is made for the run), and Host names served besides
  // the loopback names and the bound address (,host=NAME, for a proxy).
  std::string token;
  std::vector<std::string> hosts;
  uint32_t pingSeconds = 30;   // a quiet web session is pinged this often (,ping=N)
};

// How bytes reach the wire. Every call is non-blocking.
class Transport {
 public:
  virtual ~Transport() = default;
  // Bytes read (> 0), 0 when nothing waits, -1 when the connection is gone.
  virtual int Receive(uint8_t* buf, int max) = 0;
  // Bytes taken (0 when the connection is full), -1 when it is gone.
  virtual int Send(const uint8_t* buf, int n) = 0;
  // The device's own carrier signal.
  virtual bool Carrier() { return true; }
  // What hanging up does to the device.
  virtual void Hangup() {}
  // A break for the caller that no codec carried: on when it begins, off
  // when it ends, after the program held it for heldNs of machine time.
  virtual void SetBreak(bool /*on*/, uint64_t /*heldNs*/) {}
  // A device with modem lines (a serial port): its inputs as kMsr* levels
  // (-1 when it has none), its outputs, and its speed and frame.
  virtual int ModemInputs() { return -1; }
  virtual void SetModemOutputs(bool /*dtr*/, bool /*rts*/) {}
  virtual void SetFrame(uint32_t /*baud*/, int /*dataBits*/, bool /*parity*/, bool /*even*/,
                        int /*stopBits*/) {}
  // A transport that holds bytes of its own (frames it built) sends them
  // on; true when none are left. The line waits for room while some are.
  virtual bool SendHeld() { return true; }
  // Descriptors to wait on for input and for room to write (-1: none).
  virtual int InFd() const = 0;
  virtual int OutFd() const = 0;
  // A connection to a caller (a socket, a terminal): its hang-up is seen
  // at once, however much input waits before it, and that input is then
  // dropped. A pipe or a file of keys is read to its end instead.
  virtual bool HangupOvertakesInput() const { return true; }
  // The socket to watch for the peer's hang-up while input is not read
  // (-1: none), and whether it has hung up though unread bytes wait.
  virtual int HangupFd() const { return -1; }
  bool PeerGone() const;
};

// A pair of descriptors (often one socket twice).
class FdTransport : public Transport {
 public:
  // ownsFds: the descriptors are closed with the transport.
  FdTransport(int inFd, int outFd, bool ownsFds);
  ~FdTransport() override;
  int Receive(uint8_t* buf, int max) override;
  int Send(const uint8_t* buf, int n) override;
  void Hangup() override;
  int InFd() const override { return inFd_; }
  int OutFd() const override { return outFd_; }
  bool HangupOvertakesInput() const override { return isSocket_ || rawIn_ >= 0; }
  int HangupFd() const override { return isSocket_ ? inFd_ : -1; }

 private:
  int inFd_, outFd_;
  // The descriptors' flags as handed over: put back before they are given
  // up, because a program that handed us a socket shares its flags.
  int inFlags_ = -1, outFlags_ = -1;
  // Terminals made raw (line_raw.cpp), -1 for a descriptor that is none.
  int rawIn_ = -1, rawOut_ = -1;
  bool owns_, isSocket_;
};

// A Line made of a transport and a chain of codecs.
class StreamLine : public Line, private CodecEnds {
 public:
  StreamLine(std::unique_ptr<Transport> transport, const LineOptions& options);
  ~StreamLine() override;

  int Read(uint8_t* buf, int max) override;
  int Write(const uint8_t* buf, int count) override;
  bool Connected() const override;
  void Hangup() override;
  void Poll() override;
  int WaitFds(pollfd* fds, int max) const override;
  bool InputWaiting() const override { return !in_.Empty(); }
  bool OutputWaiting() const override { return !out_.Empty() || held_; }
  void BeforeSleep() override { Flush(); }
  bool TakeEvent(LineEvent& e) override;
  void SendEvent(const LineEvent& e) override;
  bool Paced() const override { return paced_; }
  bool FlowControl() const override { return !noflow_; }
  bool CallerWindow(uint16_t& cols, uint16_t& rows) const override;
  int ModemInputs() override { return transport_->ModemInputs(); }
  void SetModemOutputs(bool dtr, bool rts) override { transport_->SetModemOutputs(dtr, rts); }
  void SetFrame(uint32_t baud, int dataBits, bool parity, bool even, int stopBits) override {
    transport_->SetFrame(baud, dataBits, parity, even, stopBits);
  }

  CodecChain& Codecs() { return chain_; }

 private:
  // CodecEnds
  void ToWire(const uint8_t* p, int n) override { out_.Write(p, n); }
  int WireRoom() const override { return out_.Free(); }
  void ToProgram(const uint8_t* p, int n) override { in_.Write(p, n); }
  void ProgramEvent(const LineEvent& e) override;
  void WireEvent(const LineEvent& e) override;

  void Fill();
  bool Flush();
  void FlushFor(int ms);
  void Lost();

  std::unique_ptr<Transport> transport_;
  bool connected_ = true;
  CodecChain chain_{*this};
  // Decoded input for the program, and the events among it: each event
  // waits until the program has read the bytes before it.
  Ring<uint8_t, 8192> in_;
  struct Placed {
    uint32_t at;   // in_.Puts() when the event came
    LineEvent event;
  };
  Ring<Placed, 8> events_;
  Ring<uint8_t, 16384> out_;    // encoded output for the wire
  bool held_ = false;           // the transport holds bytes it has not sent
  bool paced_ = false;
  bool noflow_ = false;
  uint16_t windowCols_ = 0, windowRows_ = 0;   // the latest window size reported
  bool overtakes_;              // the transport's HangupOvertakesInput()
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
// Puts a terminal into raw mode, keeping its settings; returns the slot
// they are kept in, -1 when fd is not a terminal.
int LineMakeRaw(int fd);
void LineRestoreTerminal(int slot);
// Every terminal still raw gets its settings back (safe in a signal handler).
void LineRestoreTerminals();

// A stream line over a pair of descriptors.
std::unique_ptr<Line> OpenFdLine(int inFd, int outFd, bool ownsFds, const LineOptions& opt);
// OpenLine's kinds (line_tcp.cpp, line_tty.cpp).
std::unique_ptr<Line> OpenTcpLine(const std::string& host, const std::string& port,
                                  const LineOptions& opt, std::string& error);
std::unique_ptr<Line> OpenListenLine(const std::string& host, const std::string& port,
                                     const LineOptions& opt, std::string& error);
// The web line (line_web.cpp): serves the page on the port and waits for
// the first WebSocket caller of /session.
std::unique_ptr<Line> OpenWebLine(const std::string& host, const std::string& port,
                                  const LineOptions& opt, std::string& error);
// A listening TCP socket (-1 with a message in error on failure).
int ListenSocket(const std::string& host, const std::string& port, int backlog, std::string& error);
// A listener's wait for its caller. The sysop is told where to connect
// (one line on standard error, and on the console's screen until the
// caller comes); step(200) then waits up to 200 ms for the caller and is
// called until it returns true. A stop signal ends the program meanwhile;
// SIGHUP ends the wait with false and a message in error.
bool AwaitCaller(const std::string& address, const std::function<bool(int ms)>& step,
                 std::string& error);
// How a caller reaches a listener on host and port: an http URL (web),
// "telnet HOST PORT", or HOST:PORT for a plain TCP connection.
std::string CallerAddress(const std::string& host, const std::string& port, const LineOptions& opt,
                          const std::string& token = "");
std::unique_ptr<Line> OpenTtyLine(const std::string& device, const LineOptions& opt,
                                  std::string& error);

}  // namespace pc
