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
    uint8_t ch = In(p, kRbrThr);
    p->LastChar = ch;
    bool flowChar = false;
    if (p->SwFlow & kSwFlowTransmit) {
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
      if ((p->SwFlow & kSwFlowReceive) && p->InCount >= p->SwStopAt && !p->XoffSent) {
        p->XoffSent = 1;
        SendDirect(p, p->XoffChar);
      }
      if ((p->HwRxLines & (kMcrDtr | kMcrRts)) && p->InCount >= p->HwStopAt && !p->HwRxBlocked) {
        p->ModemControl ^= p->HwRxLines;
        p->HwRxBlocked = 1;
        Out(p, kMcr, p->ModemControl);
      }
      if (p->InCount >= p->InBufSize) {
        ++p->LostCount;   // the rest comes back as a new received-data cause
        return;
      }
      *p->InHead = ch;
      ++p->InCount;
      Advance(p->InHead, p->InBuf, p->InEnd);
    }
    if ((iir & kIirFifoBits) == 0) return;   // no FIFO: one character per cause
    uint8_t lsr = In(p, kLsr);
    p->LineStatus |= lsr;
    if (!(lsr & kLsrDataReady)) return;
  }
}

}  // namespace

void ServeCause(ComPort* p, uint8_t iir) {
  switch (iir & kIirPriority) {
    case kIirLineStatus: {
      uint8_t lsr = In(p, kLsr);
      p->LineStatus |= lsr;
      if (lsr & kLsrBreak) p->BreakSeen = 1;
      break;
    }
    case kIirRxData:   // received data, or the FIFO's character timeout
      ReceiveData(p, iir);
      break;
    case kIirThre:
      p->TxIdle = 1;
      p->LineStatus |= In(p, kLsr);
      if (p->OutCount != 0 && p->TxHold == 0) {
        TransmitNext(p);
      } else {
        Out(p, kIer, kIerNoTx);
        p->TxIntOn = 0;
      }
      break;
    default:   // modem status; the delta bits stay until ComReadModem clears them
      p->ModemStatus =
          In(p, kMsr) | (p->ModemStatus & (kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd));
      if (p->OutCount != 0) TransmitNext(p);   // a watched line may be back
      break;
  }
}

namespace {

// The common handler: every pending cause of the UART in one entry.
void ServePort(ComPort* p) {
  if (p == nullptr) {   // nothing open behind this entry point
    pc::OutPort(kPicMasterCmd, kPicEoi);
    return;
  }
  for (uint8_t iir = In(p, kIirFcr); !(iir & kIirNone); iir = In(p, kIirFcr)) ServeCause(p, iir);
  if (p->Options & opSlavePic) pc::OutPort(kPicSlaveCmd, kPicEoi);
  pc::OutPort(kPicMasterCmd, kPicEoi);
  if (!p->NoScratch) {
    // Re-arm: a cause that arrived meanwhile raises the interrupt afresh.
    uint8_t ier = In(p, kIer);
    Out(p, kIer, 0);
    Out(p, kIer, ier);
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
  WaitLsr(p, kLsrThre);   // bounded, so a dead UART cannot hang the handler
  Out(p, kRbrThr, ch);
}

void TransmitNext(ComPort* p) {
  if ((p->ModemStatus ^ p->HwTxLevels) & p->HwTxMask) {
    p->TxHold = 1;
    return;
  }
  if ((p->SwFlow & kSwFlowTransmit) && p->RemoteXoff) {
    p->TxHold = 2;
    return;
  }
  Out(p, kIer, kIerWithTx);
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
  return p->TxBuffered ? p->OutBufSize > p->OutCount : (In(p, kLsr) & kLsrThre) != 0;
}

void ComPutChar(ComPort* p, char ch) {
  ComStatus = ecOk;
  if (!p->TxBuffered) {
    if (In(p, kLsr) & kLsrThre)
      Out(p, kRbrThr, uint8_t(ch));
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
  if (p->LineStatus & kLsrOverrun)
    code = ecOverrun;
  else if (p->LineStatus & kLsrParityError)
    code = ecParity;
  else if (p->LineStatus & kLsrFramingError)
    code = ecFraming;
  if (code != 0) {
    p->LineStatus &= ~(kLsrOverrun | kLsrParityError | kLsrFramingError);
  } else if (p->LostCount > 0) {
    code = ecBufferOverflow;
    p->LostCount = 0;
  }
  if (code != 0) ReportPortError(p, code + ecReported);

  if (p->HwRxLines != 0 && p->HwRxBlocked && p->InCount < p->HwResumeAt) {
    p->ModemControl ^= p->HwRxLines;
    Out(p, kMcr, p->ModemControl);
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
  if ((options & (kHwFlowDtr | kHwFlowRts)) && !ThresholdsOk(p, stopAt, resumeAt)) {
    ReportPortError(p, ecBadArgument + ecReported);
    return;
  }
  p->HwTxLevels = 0;
  p->HwTxMask = 0;
  WatchLine(p->HwTxMask, p->HwTxLevels, options, kHwFlowDsr, kHwFlowDsrInverted, kMsrDsr);
  WatchLine(p->HwTxMask, p->HwTxLevels, options, kHwFlowCts, kHwFlowCtsInverted, kMsrCts);
  p->HwRxLines = 0;
  p->HwRxLevels = 0;
  WatchLine(p->HwRxLines, p->HwRxLevels, options, kHwFlowDtr, kHwFlowDtrInverted, kMcrDtr);
  WatchLine(p->HwRxLines, p->HwRxLevels, options, kHwFlowRts, kHwFlowRtsInverted, kMcrRts);
  p->HwStopAt = stopAt;
  p->HwResumeAt = resumeAt;
}

void ComSetSwFlow(ComPort* p, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options) {
  ComStatus = ecOk;
  if (!enable) {
    p->SwFlow = 0;
    return;
  }
  if ((options & kSwFlowReceive) && !ThresholdsOk(p, stopAt, resumeAt)) {
    ReportPortError(p, ecBadArgument + ecReported);
    return;
  }
  p->SwFlow = uint8_t(options);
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
      if (p->HwRxLines & kMcrDtr)
        ComSetModem(p, p->HwRxLevels & kMcrDtr, p->ModemControl & kMcrRts);
      if (p->HwRxLines & kMcrRts)
        ComSetModem(p, p->ModemControl & kMcrDtr, p->HwRxLevels & kMcrRts);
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
