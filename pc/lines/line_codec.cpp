// The chain of codecs: bytes up through each level's buffer, bytes down
// through two buffers used in turn, replies and events in their place.
#include "pc/line_codec.h"

#include <cstring>

namespace pc {

void Codec::Reply(const uint8_t* p, int n) {
  if (chain_) chain_->Replied(level_, p, n);
}

void Codec::Raise(const LineEvent& e) {
  if (chain_) chain_->Raised(level_, e);
}

bool CodecChain::Add(std::unique_ptr<Codec> codec) {
  if (count_ == kMaxCodecs || !codec) return false;
  codec->chain_ = this;
  codec->level_ = count_;
  codecs_[count_++] = std::move(codec);
  return true;
}

Codec* CodecChain::Find(const char* name) const {
  for (int i = 0; i < count_; ++i)
    if (std::strcmp(codecs_[i]->Name(), name) == 0) return codecs_[i].get();
  return nullptr;
}

void CodecChain::Start() {
  for (int i = 0; i < count_; ++i)
    if (codecs_[i]->Active()) codecs_[i]->Start();
}

void CodecChain::Decode(const uint8_t* in, int n) { DecodeAt(0, in, n); }

void CodecChain::DecodeAt(int level, const uint8_t* in, int n) {
  while (level < count_ && !codecs_[level]->Active()) ++level;
  if (level == count_) {
    if (n > 0) ends_.ToProgram(in, n);
    return;
  }
  Codec& codec = *codecs_[level];
  while (n > 0) {
    CodecOut out{up_[level], kMaxDecoded};
    int used = codec.Decode(in, n, out);
    if (out.len > 0) DecodeAt(level + 1, out.data, out.len);
    // The events after the data they followed, before the data after them.
    for (int i = 0; i < raisedCount_[level]; ++i) ends_.ProgramEvent(raised_[level][i]);
    raisedCount_[level] = 0;
    if (used <= 0) break;   // a codec that uses nothing must not hang the line
    in += used;
    n -= used;
  }
}

int CodecChain::GrowthBelow(int level) const {
  int g = 1;
  for (int i = 0; i < level; ++i)
    if (codecs_[i]->Active()) g *= codecs_[i]->Growth();
  return g;
}

void CodecChain::EncodeBelow(int level, const uint8_t* in, int n) {
  int turn = 0;
  for (int i = level - 1; i >= 0; --i) {
    if (!codecs_[i]->Active()) continue;
    CodecOut out{down_[turn], kScratch};
    codecs_[i]->Encode(in, n, out);
    in = out.data;
    n = out.len;
    turn ^= 1;
  }
  if (n > 0) ends_.ToWire(in, n);
}

int CodecChain::Encode(const uint8_t* in, int n) {
  int growth = GrowthBelow(count_);
  int done = 0;
  while (done < n) {
    int room = ends_.WireRoom();
    int chunk = (room < kScratch ? room : kScratch) / growth;
    if (chunk > n - done) chunk = n - done;
    if (chunk <= 0) break;
    EncodeBelow(count_, in + done, chunk);
    done += chunk;
  }
  return done;
}

void CodecChain::Replied(int level, const uint8_t* p, int n) {
  // A reply that does not fit is dropped: the peer asks again or lives
  // without the answer, and the data never waits for negotiation.
  if (n <= 0 || n * GrowthBelow(level) > kScratch || n * GrowthBelow(level) > ends_.WireRoom())
    return;
  EncodeBelow(level, p, n);
}

void CodecChain::Raised(int level, const LineEvent& e) {
  if (raisedCount_[level] < kMaxRaised) raised_[level][raisedCount_[level]++] = e;
}

void CodecChain::SendEvent(const LineEvent& e) {
  for (int i = count_ - 1; i >= 0; --i) {
    if (!codecs_[i]->Active()) continue;
    uint8_t buf[16];
    CodecOut out{buf, sizeof buf};
    if (!codecs_[i]->EncodeEvent(e, out)) continue;
    if (out.len * GrowthBelow(i) <= ends_.WireRoom()) EncodeBelow(i, out.data, out.len);
    return;
  }
  ends_.WireEvent(e);
}

}  // namespace pc
