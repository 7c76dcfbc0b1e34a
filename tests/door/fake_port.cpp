/*
 * Lets a test play the caller in memory. InstallRemote points ComProcs at the functions here and
 * Port at Record; from then on what the driver sends gathers in State.sent, what it reads comes
 * out of State.incoming, and the State fields a test sets decide the status, carrier and window it
 * sees. State and Record are single globals, so one session runs at a time.
 */
#include "fake_port.h"

#include "door/session.h"

namespace fake {

PortState State;
ComPort Record{};

namespace {

void Open(ComPort*& port, uint8_t, uint16_t, uint16_t) {
  port = &Record;
  ComStatus = 0;
}
void Close(ComPort*& port) {
  ++State.closes;
  port = nullptr;
}
void GetLine(ComPort*, int32_t& baud, uint8_t& parity, uint8_t& data, uint8_t& stop, bool) {
  baud = 38400;
  parity = 0;
  data = 8;
  stop = 1;
}
void GetChar(ComPort*, char& ch) {
  ComStatus = State.getStatus;
  if (State.incoming.empty()) {
    ComStatus = ecNoChar;
    return;
  }
  ch = State.incoming.front();
  State.incoming.pop_front();
}
void PutChar(ComPort*, char ch) {
  State.sent += ch;
  ComStatus = State.putStatus;
}
bool CharReady(ComPort*) {
  if (State.incoming.empty() && State.whenIdle) {
    // Taken out before the call, because the hook may set whenIdle again for its next key and a
    // later clear would wipe that.
    auto idle = std::move(State.whenIdle);
    State.whenIdle = nullptr;
    idle();
  }
  return !State.incoming.empty();
}
bool TransmitReady(ComPort*) { return State.transmitReady; }
void SaveUart(ComPort*, UartState&) {}
void RestoreUart(ComPort*, UartState&) {}
// 80h is the carrier detect bit of the modem status register.
uint8_t ModemStatus(ComPort*) { return State.carrier ? 0x80 : 0x00; }
void Flush(ComPort*, bool input, bool) {
  if (input) {
    ++State.inputFlushes;
    State.incoming.clear();
  }
}

void WindowSize(ComPort*, uint16_t& cols, uint16_t& rows) {
  if (State.windowRows == 0) {
    ComStatus = ecNotAvailable;
    return;
  }
  cols = 80;
  rows = State.windowRows;
  ComStatus = ecOk;
}

}  // namespace

void InstallRemote() {
  ComProcs.ComOpen = Open;
  ComProcs.ComClose = Close;
  ComProcs.ComGetLine = GetLine;
  ComProcs.ComGetChar = GetChar;
  ComProcs.ComPutChar = PutChar;
  ComProcs.ComCharReady = CharReady;
  ComProcs.ComTransmitReady = TransmitReady;
  ComProcs.ComSaveUart = SaveUart;
  ComProcs.ComRestoreUart = RestoreUart;
  ComProcs.ComModemStatus = ModemStatus;
  ComProcs.ComFlush = Flush;
  ComProcs.ComWindowSize = WindowSize;
  LocalMode = false;
  Port = &Record;
}

std::string TakeSent() {
  std::string s;
  s.swap(State.sent);
  return s;
}

void CallerTypes(const std::string& s) {
  State.incoming.insert(State.incoming.end(), s.begin(), s.end());
}

}  // namespace fake
