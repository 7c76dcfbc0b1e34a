// UART interrupt handling: the eight entry points and the common handler,
// the receive and transmit rings, character input and output, and
// hardware (DTR/RTS, CTS/DSR) and software (XON/XOFF) flow control.
#include "comm/uart.h"

pc::FarPtr IsrEntry[IsrSlotCount + 1] = {};

namespace uart {

namespace {

void Advance(uint8_t*& p, uint8_t* start, uint8_t* end) {
  if (++p == end) p = start;
}

// The answer when the wanted character has not arrived: FFh, the error
// reported through the port, and the plain code left in ComStatus.
void NoChar(ComPort* p, char& ch) {
  ch = char(0xFF);
  ReportPortError(p, ecNoChar + ecReported);
  ComStatus = ecNoChar;
}

// The receive path for one received-data cause; iir is the value that
// named the cause (its top bits tell whether the FIFO is on).
void ReceiveData(ComPort* p, uint8_t iir) {
  for (;;) {
    uint8_t ch = In(p, regData);
    p->LastChar = ch;
    bool flowChar = false;
    if (p->SwFlow & 0x02) {
      if (ch == p->XoffChar) {
        p->RemoteXoff = 1;
        flowChar = true;
      } else if (ch == p->XonChar) {
        p->RemoteXoff = 0;
        if (p->OutCount != 0) TransmitNext(p);
        flowChar = true;
      }
    }
    if (!flowChar) {
      if ((p->SwFlow & 0x01) && p->InCount >= p->SwStopAt && !p->XoffSent) {
        p->XoffSent = 1;
        SendDirect(p, p->XoffChar);
      }
      if ((p->HwRxLines & 0x03) && p->InCount >= p->HwStopAt && !p->HwRxBlocked) {
        p->ModemControl ^= p->HwRxLines;
        p->HwRxBlocked = 1;
        Out(p, regMcr, p->ModemControl);
      }
      if (p->InCount >= p->InBufSize) {
        ++p->LostCount;   // the rest comes back as a new received-data cause
        return;
      }
      *p->InHead = ch;
      ++p->InCount;
      Advance(p->InHead, p->InBuf, p->InEnd);
    }
    if ((iir & 0xC0) == 0) return;   // no FIFO: one character per cause
    uint8_t lsr = In(p, regLsr);
    p->LineStatus |= lsr;
    if (!(lsr & 0x01)) return;
  }
}

}  // namespace

void ServeCause(ComPort* p, uint8_t iir) {
  switch ((iir >> 1) & 3) {
    case 3: {   // line status
      uint8_t lsr = In(p, regLsr);
      p->LineStatus |= lsr;
      if (lsr & 0x10) p->BreakSeen = 1;
      break;
    }
    case 2:   // received data, or the FIFO's character timeout
      ReceiveData(p, iir);
      break;
    case 1:   // transmit data register empty
      p->TxIdle = 1;
      p->LineStatus |= In(p, regLsr);
      if (p->OutCount != 0 && p->TxHold == 0) {
        TransmitNext(p);
      } else {
        Out(p, regIer, IerNoTx);
        p->TxIntOn = 0;
      }
      break;
    default:   // modem status; the delta bits stay until ComReadModem clears them
      p->ModemStatus = In(p, regMsr) | (p->ModemStatus & 0x0B);
      if (p->OutCount != 0) TransmitNext(p);   // a watched line may be back
      break;
  }
}

namespace {

// The common handler: every pending cause of the UART in one entry.
void ServePort(ComPort* p) {
  if (p == nullptr) {   // nothing open behind this entry point
    pc::OutPort(picMasterCmd, 0x20);
    return;
  }
  for (uint8_t iir = In(p, regIir); !(iir & 0x01); iir = In(p, regIir)) ServeCause(p, iir);
  if (p->Options & opSlavePic) pc::OutPort(picSlaveCmd, 0x20);
  pc::OutPort(picMasterCmd, 0x20);
  if (!p->NoScratch) {
    // Re-arm: a cause that arrived meanwhile raises the interrupt afresh.
    uint8_t ier = In(p, regIer);
    Out(p, regIer, 0);
    Out(p, regIer, ier);
  }
}

template <int K>
void IsrEntryPoint() {
  ServePort(PortTable[K]);
}

constexpr pc::IsrProc kEntryPoints[IsrSlotCount + 1] = {
    nullptr,           IsrEntryPoint<1>, IsrEntryPoint<2>, IsrEntryPoint<3>, IsrEntryPoint<4>,
    IsrEntryPoint<5>, IsrEntryPoint<6>, IsrEntryPoint<7>, IsrEntryPoint<8>};

}  // namespace

}  // namespace uart

void InitIsrEntries() {
  for (int k = 1; k <= IsrSlotCount; ++k) {
    IsrEntry[k] = pc::CodeAddress(uart::kEntryPoints[k]);
    IsrSlotUsed[k] = false;
  }
}

namespace uart {

void SendDirect(ComPort* p, uint8_t ch) {
  if (p->TxIntOn) p->TxIdle = 0;
  WaitLsr(p, LsrThre);   // bounded, so a dead UART cannot hang the handler
  Out(p, regData, ch);
}

void TransmitNext(ComPort* p) {
  if ((p->ModemStatus ^ p->HwTxLevels) & p->HwTxMask) {
    p->TxHold = 1;
    return;
  }
  if ((p->SwFlow & 0x02) && p->RemoteXoff) {
    p->TxHold = 2;
    return;
  }
  Out(p, regIer, IerWithTx);
  p->TxIntOn = 1;
  SendDirect(p, *p->OutTail);
  p->TxHold = 0;
  --p->OutCount;
  Advance(p->OutTail, p->OutBuf, p->OutEnd);
}

void ComStartTransmit(ComPort* p) {
  // With nothing queued there is nothing to start: TransmitNext would send
  // a stale byte and run OutCount below zero.
  if (p->TxIdle && p->OutCount != 0) TransmitNext(p);
}

bool ComCharReady(ComPort* p) { return p->InCount > 0; }

bool ComTransmitReady(ComPort* p) {
  return p->TxBuffered ? p->OutBufSize > p->OutCount : (In(p, regLsr) & LsrThre) != 0;
}

void ComPutChar(ComPort* p, char ch) {
  ComStatus = ecOk;
  if (!p->TxBuffered) {
    if (In(p, regLsr) & LsrThre)
      Out(p, regData, uint8_t(ch));
    else
      ReportPortError(p, ecBufferOverflow + ecReported);
    return;
  }
  if (p->OutCount >= p->OutBufSize) {
    ReportPortError(p, ecBufferOverflow + ecReported);
    return;
  }
  InterruptsOff off;
  *p->OutHead = uint8_t(ch);
  ++p->OutCount;
  Advance(p->OutHead, p->OutBuf, p->OutEnd);
  ComStartTransmit(p);
}

void ComGetChar(ComPort* p, char& ch) {
  ComStatus = ecOk;
  if (p->InCount == 0) {
    NoChar(p, ch);
    return;
  }
  ch = char(*p->InTail);
  Advance(p->InTail, p->InBuf, p->InEnd);
  --p->InCount;

  uint16_t code = 0;
  if (p->LineStatus & 0x02)
    code = ecOverrun;
  else if (p->LineStatus & 0x04)
    code = ecParity;
  else if (p->LineStatus & 0x08)
    code = ecFraming;
  if (code != 0) {
    p->LineStatus &= ~0x0E;
  } else if (p->LostCount > 0) {
    code = ecBufferOverflow;
    p->LostCount = 0;
  }
  if (code != 0) ReportPortError(p, code + ecReported);

  if (p->HwRxLines != 0 && p->HwRxBlocked && p->InCount < p->HwResumeAt) {
    p->ModemControl ^= p->HwRxLines;
    Out(p, regMcr, p->ModemControl);
    p->HwRxBlocked = 0;
  }
  if (p->SwFlow != 0 && p->XoffSent && p->InCount < p->SwResumeAt) {
    p->XoffSent = 0;
    SendDirect(p, p->XonChar);
  }
}

void ComPeekChar(ComPort* p, char& ch, uint16_t n) {
  ComStatus = ecOk;
  if (p->InCount < n) {
    NoChar(p, ch);
    return;
  }
  // Position 0 names no character: refused like a position past the buffer.
  if (n == 0 || n > p->InBufSize) {
    ReportPortError(p, ecBadOption + ecReported);
    return;
  }
  uint8_t* q = p->InTail;
  for (uint16_t i = 1; i < n; ++i) Advance(q, p->InBuf, p->InEnd);
  ch = char(*q);
}

namespace {

// With the option bit `use` set, `line` joins the lines in `lines`, and
// its level is high unless the option bit `invert` is set too.
void WatchLine(uint8_t& lines, uint8_t& levels, uint16_t options, uint16_t use, uint16_t invert,
               uint8_t line) {
  if (!(options & use)) return;
  lines |= line;
  if (!(options & invert)) levels |= line;
}

// 10 <= stopAt <= the input size and 10 <= resumeAt <= stopAt.
bool ThresholdsOk(const ComPort* p, uint16_t stopAt, uint16_t resumeAt) {
  return stopAt >= 10 && stopAt <= p->InBufSize && resumeAt >= 10 && resumeAt <= stopAt;
}

}  // namespace

void ComSetHwFlow(ComPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options) {
  ComStatus = ecOk;
  if (!enable) {
    p->HwRxLines = 0;
    p->HwTxMask = 0;
    return;
  }
  if (options == 0) {
    ReportPortError(p, ecBadOption + ecReported);
    return;
  }
  if ((options & 0x03) && !ThresholdsOk(p, stopAt, resumeAt)) {
    ReportPortError(p, ecBadArgument + ecReported);
    return;
  }
  p->HwTxLevels = 0;
  p->HwTxMask = 0;
  WatchLine(p->HwTxMask, p->HwTxLevels, options, 0x04, 0x40, 0x20);   // DSR
  WatchLine(p->HwTxMask, p->HwTxLevels, options, 0x08, 0x80, 0x10);   // CTS
  p->HwRxLines = 0;
  p->HwRxLevels = 0;
  WatchLine(p->HwRxLines, p->HwRxLevels, options, 0x01, 0x10, 0x01);  // DTR
  WatchLine(p->HwRxLines, p->HwRxLevels, options, 0x02, 0x20, 0x02);  // RTS
  p->HwStopAt = stopAt;
  p->HwResumeAt = resumeAt;
}

void ComSetSwFlow(ComPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options) {
  ComStatus = ecOk;
  if (!enable) {
    p->SwFlow = 0;
    return;
  }
  if ((options & 0x01) && !ThresholdsOk(p, stopAt, resumeAt)) {
    ReportPortError(p, ecBadArgument + ecReported);
    return;
  }
  p->SwFlow = options & 0xFF;
  p->SwStopAt = stopAt;
  p->SwResumeAt = resumeAt;
  p->RemoteXoff = 0;
  p->XoffSent = 0;
}

void ComSetFlowChars(ComPort* p, char xonChar, char xoffChar, bool resume) {
  if (resume && p->RemoteXoff) {
    p->RemoteXoff = 0;
    if (p->OutCount > 0) ComStartTransmit(p);
  }
  if (xonChar != xoffChar) {
    p->XonChar = uint8_t(xonChar);
    p->XoffChar = uint8_t(xoffChar);
  }
}

uint8_t ComHwFlowState(ComPort* p) {
  if (p->HwRxLines == 0 && p->HwTxMask == 0) return 0;
  if (p->HwRxBlocked && p->TxHold == 1) return 4;
  if (p->TxHold == 1) return 2;
  if (p->HwRxBlocked) return 3;
  return 1;
}

uint8_t ComSwFlowState(ComPort* p) {
  if (p->SwFlow == 0) return 0;
  if (p->XoffSent && p->RemoteXoff) return 4;
  if (p->XoffSent) return 3;
  if (p->RemoteXoff) return 2;
  return 1;
}

void ComFlush(ComPort* p, bool flushInput, bool flushOutput) {
  if (flushInput) {
    {
      InterruptsOff off;
      p->InTail = p->InHead;
      p->InCount = 0;
    }
    if (p->HwRxBlocked) {
      p->HwRxBlocked = 0;
      if (p->HwRxLines & 0x01) ComSetModem(p, p->HwRxLevels & 0x01, p->ModemControl & 0x02);
      if (p->HwRxLines & 0x02) ComSetModem(p, p->ModemControl & 0x01, p->HwRxLevels & 0x02);
    }
    if (p->SwFlow != 0 && p->XoffSent) {
      p->XoffSent = 0;
      ComPutChar(p, char(p->XonChar));
    }
  }
  if (flushOutput) {
    InterruptsOff off;
    p->OutTail = p->OutHead;
    p->OutCount = 0;
  }
}

void ComBufferStatus(ComPort* p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                     uint16_t& outUsed) {
  inFree = p->InBufSize - p->InCount;
  outFree = p->OutBufSize - p->OutCount;
  inUsed = p->InCount;
  outUsed = p->OutCount;
}

}  // namespace uart
