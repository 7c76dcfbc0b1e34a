// A connection to the caller, behind a COM port: a socket or terminal
// handed over as a file descriptor, standard input/output, an outgoing or
// accepted TCP connection, or a real serial port, optionally speaking
// telnet and/or sending code page 437 as UTF-8.
#pragma once
#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

struct LineEvent;

class Line {
 public:
  virtual ~Line() = default;
  // Non-blocking read of bytes from the caller (telnet commands already
  // removed). Returns the count, 0 when nothing waits.
  virtual int Read(uint8_t* buf, int max) = 0;
  // Non-blocking write; returns how many bytes the line took.
  virtual int Write(const uint8_t* buf, int count) = 0;
  // Carrier: true while the caller is connected.
  virtual bool Connected() const = 0;
  // DTR lowered: hang up, as a modem does.
  virtual void Hangup() = 0;
  // Exchanges bytes with the connection now: pending output goes out and
  // waiting input is fetched. Read and Write make no system call of their
  // own beyond a full output buffer's; the machine calls Poll when a
  // descriptor of the line is ready.
  virtual void Poll() {}
  // The descriptors a sleeping machine watches for this line, at most max:
  // input while the line can take more, room while output waits. -1 when
  // input can come that no descriptor announces (an in-memory line).
  virtual int WaitFds(pollfd* fds, int max) const = 0;
  // Bytes in the line's own buffers: decoded input the program has not
  // read, encoded output not yet sent.
  virtual bool InputWaiting() const { return false; }
  virtual bool OutputWaiting() const { return false; }
  // The machine is about to sleep: output Write gathered goes out now, or
  // it would wait for the end of the sleep.
  virtual void BeforeSleep() {}
  // An event from the caller (a break) whose place in the input has come:
  // Read stops before it, so the bytes before it are read first.
  virtual bool TakeEvent(LineEvent&) { return false; }
  // An event for the caller (a break begins or ends).
  virtual void SendEvent(const LineEvent&) {}
  // The caller's window as the caller's terminal last reported it (telnet
  // NAWS): false when it never did, or reported 0 rows (not known).
  virtual bool CallerWindow(uint16_t& /*cols*/, uint16_t& /*rows*/) const { return false; }
  // Paced: the UART's transmitter sends at the line's own rate (,paced),
  // instead of as fast as the connection takes the bytes.
  virtual bool Paced() const { return false; }
  // Flow control: the caller's bytes are held back while the UART's
  // receiver is full (or RTS is low), as a modem with hardware flow
  // control does; without it (,noflow, or a tty: without CRTSCTS) they
  // keep coming at the line's rate and overrun a receiver not read in time.
  virtual bool FlowControl() const { return true; }
  // A device with modem lines of its own (tty:): its inputs as the UART's
  // MSR levels (CTS 10h, DSR 20h, RI 40h, DCD 80h), -1 when it has none
  // (the modem's then follow the carrier); its outputs, DTR and RTS; and
  // the speed and frame the UART's divisor and LCR set.
  virtual int ModemInputs() { return -1; }
  virtual void SetModemOutputs(bool /*dtr*/, bool /*rts*/) {}
  virtual void SetFrame(uint32_t /*baud*/, int /*dataBits*/, bool /*parity*/, bool /*even*/,
                        int /*stopBits*/) {}
};

// Parses a PC_COMn value ("fd:N", "stdio", "tcp:HOST:PORT",
// "listen:[HOST:]PORT", "tty:DEVICE", with options ",telnet", ",utf8",
// ",baud=N", ",paced", ",noflow", ",web") and opens the line; listen: waits for one caller
// (with ",web" it serves the page and waits for its first caller). Returns nil
// with a message in error on failure.
std::unique_ptr<Line> OpenLine(const std::string& setting, uint32_t& baud, std::string& error);

// An in-memory line for tests: bytes the test pushes arrive as the
// caller's input; what the program sends is collected.
class MemoryLine : public Line {
 public:
  void Push(const std::string& bytes);      // caller types
  std::string TakeOutput();                 // what the program sent so far
  void Drop();                              // caller hangs up
  void SetWriteRoom(int bytes);             // limit what Write takes (-1 = unlimited)
  bool HungUp() const { return hungUp_; }
  void SetPaced(bool paced) { paced_ = paced; }   // before it is wired
  void SetFlowControl(bool on) { flow_ = on; }    // before it is wired
  void PushBreak();                         // caller sends a break after the bytes pushed
  // A break the program sent shows as kBreak among the bytes of TakeOutput
  // where it began, and as kBreakEnd where it ended.
  static constexpr const char* kBreak = "<BREAK>";
  static constexpr const char* kBreakEnd = "</BREAK>";
  bool Paced() const override { return paced_; }
  bool FlowControl() const override { return flow_; }
  bool TakeEvent(LineEvent& e) override;
  void SendEvent(const LineEvent& e) override;

  int Read(uint8_t* buf, int max) override;
  int Write(const uint8_t* buf, int count) override;
  bool Connected() const override { return connected_; }
  void Hangup() override { hungUp_ = true; connected_ = false; }
  int WaitFds(pollfd*, int) const override { return -1; }
  bool InputWaiting() const override { return !in_.empty(); }

 private:
  std::string in_, out_;
  bool connected_ = true, hungUp_ = false, paced_ = false, flow_ = true;
  int room_ = -1;
  std::string::size_type breakAt_ = std::string::npos;   // a break before in_[breakAt_]
};

}  // namespace pc
