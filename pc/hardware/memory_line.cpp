// The in-memory line that tests wire to a COM port.
#include <algorithm>
#include <cstring>

#include "pc/board.h"
#include "pc/line.h"
#include "pc/line_codec.h"

namespace pc {

void MemoryLine::Push(const std::string& bytes) {
  if (connected_) in_ += bytes;
  BoardNoteChange();   // the UART sees it at the next port access
}

std::string MemoryLine::TakeOutput() {
  std::string out;
  out.swap(out_);
  return out;
}

void MemoryLine::Drop() {
  connected_ = false;
  BoardNoteChange();
}

void MemoryLine::SetWriteRoom(int bytes) {
  room_ = bytes;
  BoardNoteChange();
}

void MemoryLine::PushBreak() {
  if (connected_) breakAt_ = in_.size();
  BoardNoteChange();
}

bool MemoryLine::TakeEvent(LineEvent& e) {
  if (breakAt_ != 0) return false;
  breakAt_ = std::string::npos;
  e = LineEvent{};
  e.kind = LineEvent::kBreak;
  return true;
}

void MemoryLine::SendEvent(const LineEvent& e) {
  if (e.kind == LineEvent::kBreak) out_ += kBreak;
  if (e.kind == LineEvent::kBreakEnd) out_ += kBreakEnd;
}

int MemoryLine::Read(uint8_t* buf, int max) {
  int n = std::min<int>(max, std::min(in_.size(), breakAt_));   // no further than a break
  if (n <= 0) return 0;
  std::memcpy(buf, in_.data(), n);
  in_.erase(0, n);
  if (breakAt_ != std::string::npos) breakAt_ -= n;
  return n;
}

int MemoryLine::Write(const uint8_t* buf, int count) {
  if (!connected_) return count;   // nobody listens: the bytes vanish
  int n = room_ < 0 ? count : std::min(count, room_);
  out_.append(reinterpret_cast<const char*>(buf), n);
  if (room_ >= 0) room_ -= n;
  return n;
}

}  // namespace pc
