// A stand-in caller's port: a table of port operations that records what
// the driver sends and hands it characters from a queue.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include "comm/comport.h"

namespace fake {

struct PortState {
  std::string sent;            // bytes given to ComPutChar
  std::deque<char> incoming;   // the caller's characters
  bool carrier = true;
  bool transmitReady = true;
  uint16_t putStatus = 0;      // ComStatus after ComPutChar
  uint16_t getStatus = 0;      // ComStatus after ComGetChar
  int inputFlushes = 0;
  int closes = 0;
  uint16_t windowRows = 0;     // the caller's window as ComWindowSize gives it (0: none)
  std::function<void()> whenIdle;   // called once the queue is empty
};

extern PortState State;
extern ComPort Record;

// Fills ComProcs with the fake operations and makes the driver's session
// a remote one on the fake port.
void InstallRemote();
std::string TakeSent();
// Queues the caller's characters.
void CallerTypes(const std::string& s);

}  // namespace fake
