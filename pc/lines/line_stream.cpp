// The stream line: block reads from the transport decoded up the codec
// chain, the program's bytes encoded down it into the output buffer, and
// the loss of carrier on end of file, a reset, a failed write or SIGHUP.
#include <poll.h>

#include "pc/line_fd.h"
#include "pc/line_profile.h"
#include "pc/line_utf8.h"
#include "pc/telnet.h"

namespace pc {
namespace {

constexpr int kFlushAt = 8192;   // buffered output that goes out without waiting

}  // namespace

StreamLine::StreamLine(std::unique_ptr<Transport> transport, const LineOptions& opt)
    : transport_(std::move(transport)), paced_(opt.paced), noflow_(opt.noflow),
      overtakes_(transport_->HangupOvertakesInput()) {
  if (opt.telnet) chain_.Add(std::make_unique<TelnetCodec>(opt.autoProfile));
  // The profile's codecs: on as the options say, or waiting switched off
  // for the telnet codec to choose them.
  auto profile = [&](std::unique_ptr<Codec> c, bool on) {
    if (!on && !opt.autoProfile) return;
    c->SetActive(on);
    chain_.Add(std::move(c));
  };
  profile(std::make_unique<Utf8Codec>(), opt.utf8);
  profile(std::make_unique<FormFeedClearCodec>(), opt.ffclear);
  profile(std::make_unique<DelAsBackspaceCodec>(), opt.delbs);
  profile(std::make_unique<BlackBackgroundCodec>(), opt.blackbg);
  chain_.Start();
  Flush();
}

StreamLine::~StreamLine() { FlushFor(2000); }

// A caller's hang-up drops the carrier at once; the keys of a pipe or a
// file are all read before its end counts.
bool StreamLine::Connected() const {
  return (connected_ && !lineHangupSignal) || (!overtakes_ && !in_.Empty());
}

void StreamLine::Lost() {
  connected_ = false;
  out_.Clear();
}

void StreamLine::ProgramEvent(const LineEvent& e) {
  // The size is kept as soon as it comes: it is the terminal's state, not
  // a place in the input, and a full event queue must not lose it.
  if (e.kind == LineEvent::kWindowSize) {
    windowCols_ = e.cols;
    windowRows_ = e.rows;
  }
  if (!events_.Full()) events_.Put(Placed{in_.Puts(), e});
}

bool StreamLine::CallerWindow(uint16_t& cols, uint16_t& rows) const {
  if (windowRows_ == 0) return false;
  cols = windowCols_;
  rows = windowRows_;
  return true;
}

void StreamLine::WireEvent(const LineEvent& e) {
  if (e.kind != LineEvent::kBreak && e.kind != LineEvent::kBreakEnd) return;
  Flush();   // what was sent before the break goes out before it
  transport_->SetBreak(e.kind == LineEvent::kBreak, e.heldNs);
}

bool StreamLine::TakeEvent(LineEvent& e) {
  if (events_.Empty() || events_.Peek().at != in_.Takes()) return false;
  e = events_.Take().event;
  return true;
}

void StreamLine::SendEvent(const LineEvent& e) {
  if (connected_) chain_.SendEvent(e);
}

void StreamLine::Fill() {
  if (!connected_) return;
  if (lineHangupSignal || !transport_->Carrier()) return Lost();
  if (in_.Free() < CodecChain::kMaxDecoded) {
    // No room for more input: a hang-up behind it is seen all the same.
    if (overtakes_ && transport_->PeerGone()) Lost();
    return;
  }
  uint8_t raw[CodecChain::kBlock];
  int n = transport_->Receive(raw, sizeof raw);
  if (n > 0) chain_.Decode(raw, n);
  if (n < 0 || !transport_->Carrier()) Lost();
}

bool StreamLine::Flush() {
  while (!out_.Empty() && connected_) {
    int n;
    const uint8_t* p = out_.Front(n);
    int sent = transport_->Send(p, n);
    if (sent < 0) Lost();
    if (sent <= 0) break;
    out_.Drop(sent);
  }
  if (connected_) held_ = !transport_->SendHeld();
  return out_.Empty() && !held_;
}

// Waits a bounded time for the connection to take what is buffered.
void StreamLine::FlushFor(int ms) {
  for (int waited = 0; !Flush() && waited < ms; waited += 20) {
    pollfd p{transport_->OutFd(), POLLOUT, 0};
    poll(&p, 1, 20);
  }
}

void StreamLine::Poll() {
  Flush();
  Fill();
  Flush();   // replies of the codecs
}

int StreamLine::WaitFds(pollfd* fds, int max) const {
  if (!connected_) return 0;   // nothing more comes
  int n = 0;
  if (n < max && in_.Free() >= CodecChain::kMaxDecoded) fds[n++] = pollfd{transport_->InFd(), POLLIN, 0};
  else if (n < max && overtakes_ && transport_->HangupFd() >= 0)
    fds[n++] = pollfd{transport_->HangupFd(), POLLRDHUP, 0};   // only a hang-up wakes
  if (n < max && (!out_.Empty() || held_)) fds[n++] = pollfd{transport_->OutFd(), POLLOUT, 0};
  return n;
}

int StreamLine::Read(uint8_t* buf, int max) {
  // Up to the next event: it is taken between the bytes around it.
  if (!events_.Empty()) {
    int before = int(events_.Peek().at - in_.Takes());
    if (max > before) max = before;
  }
  return in_.Read(buf, max);
}

int StreamLine::Write(const uint8_t* buf, int count) {
  if (!connected_ || lineHangupSignal) return count;   // nobody listens: the bytes vanish
  // A line without codecs takes the bytes as they are (a UART hands over
  // one at a time).
  if (chain_.Size() == 0 && out_.Free() >= count) {
    if (count == 1) out_.Put(buf[0]);   // a UART's byte: no block copy for it
    else out_.Write(buf, count);
    if (out_.Count() >= kFlushAt) Flush();
    return count;
  }
  int done = chain_.Encode(buf, count);
  if (done < count) {
    Flush();
    done += chain_.Encode(buf + done, count - done);
  }
  if (out_.Count() >= kFlushAt) Flush();
  return done;
}

void StreamLine::Hangup() {
  if (!connected_) return;
  FlushFor(1000);   // the caller still sees the last words
  transport_->Hangup();
  connected_ = false;
  in_.Clear();
  events_.Clear();
  out_.Clear();
}

}  // namespace pc
