// A codec chain with its two ends captured as text, for the codecs' table
// tests and fuzz targets: feed the caller's reads or the program's writes
// one after the other, look at what reached either end.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "pc/line_codec.h"

class CodecRig : public pc::CodecEnds {
 public:
  pc::CodecChain chain{*this};
  std::string wire, program;   // what each end received
  // Events from the caller, each with the count of program bytes before it.
  struct Placed {
    size_t at;
    pc::LineEvent event;
  };
  std::vector<Placed> events;
  std::vector<pc::LineEvent> wireEvents;   // events no codec carried
  size_t wireRoom = 1 << 20;

  CodecRig& With(std::unique_ptr<pc::Codec> c) {
    chain.Add(std::move(c));
    return *this;
  }
  // The caller's bytes, read in the pieces given.
  std::string Decode(const std::vector<std::string>& reads) {
    for (const std::string& r : reads)
      for (size_t at = 0; at < r.size(); at += pc::CodecChain::kBlock) {
        std::string block = r.substr(at, pc::CodecChain::kBlock);
        chain.Decode(reinterpret_cast<const uint8_t*>(block.data()), int(block.size()));
      }
    return program;
  }
  // The program's bytes, written in the pieces given.
  std::string Encode(const std::vector<std::string>& writes) {
    for (const std::string& w : writes)
      chain.Encode(reinterpret_cast<const uint8_t*>(w.data()), int(w.size()));
    return wire;
  }

  void ToWire(const uint8_t* p, int n) override { wire.append(reinterpret_cast<const char*>(p), n); }
  int WireRoom() const override { return wire.size() >= wireRoom ? 0 : int(wireRoom - wire.size()); }
  void ToProgram(const uint8_t* p, int n) override {
    program.append(reinterpret_cast<const char*>(p), n);
  }
  void ProgramEvent(const pc::LineEvent& e) override { events.push_back({program.size(), e}); }
  void WireEvent(const pc::LineEvent& e) override { wireEvents.push_back(e); }
};
