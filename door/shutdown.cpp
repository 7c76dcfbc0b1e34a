// The end of a session: handing the time, the record and the drop file
// back to the host game, closing the port, and the forced exits.
#include "comm/comport.h"
#include "comm/timers.h"
#include "door/hostfiles.h"
#include "door/savestep.h"
#include "door/session.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/runtime.h"

namespace {

// Character height of the video adapter: the BIOS font height on EGA or
// better, else by the equipment list (monochrome 14, colour 8).
int CharacterHeight() {
  pc::Registers r;
  r.ax = 0x1200;
  r.bx = 0x0010;
  pc::Intr(0x10, r);
  if (r.bl() != 0x10) {
    r = pc::Registers();
    r.ax = 0x1130;
    r.set_bh(0);
    pc::Intr(0x10, r);
    return r.cx;
  }
  r = pc::Registers();
  pc::Intr(0x11, r);
  return ((r.ax >> 4) & 3) == 3 ? 14 : 8;
}

void RestoreCursorShape() {
  int height = CharacterHeight();
  pc::Registers r;
  r.set_ah(0x01);
  r.set_ch(static_cast<uint8_t>(height - 2));
  r.set_cl(static_cast<uint8_t>(height - 1));
  pc::Intr(0x10, r);
}

}  // namespace

// The minutes go back from ReportTimer, which the sysop's keys never
// change.
void UpdateMinutesLeft() {
  int32_t secs = TimerSecsLeft(ReportTimer);
  DropInfo.MinutesLeft = secs > 0 ? secs / 60 : 0;
}

void DriverShutdown() {
  UpdateMinutesLeft();
  SaveSession();   // the record, the module's file and the drop file
  LocalLine("De-initializing Async Handler!");
  if (Remote()) {
    ComFlushOutput(Port);
    ComProcs.ComRestoreUart(Port, SavedPortState);
    ComProcs.ComClose(Port);
  }
  RestoreCursorShape();
  // Takes this driver's hook and every later one out of the chain, so a
  // later end of the program does not shut down twice.
  pc::ExitProc = SavedExitHook;
  pc::StopProc = nullptr;
  pc::TextColor(7);
  pc::ClrScr();
}

void DriverExitHook() {
  pc::ExitProc = SavedExitHook;
  DriverShutdown();
}

void ForcedExit(const std::string& message) {
  pc::StopProc = nullptr;   // already on the way out: a stop request just ends
  // The record only when the session holds it: a session that waits for
  // its files, or was turned away, leaves it to the one that has them.
  if (!RecordLoaded && MayWriteRecord()) ReadPlayerRecord();
  if (RecordLoaded) {
    PlayerRec.SetFlag155(0);
    PlayerRec.SetFlag170(0);
  }
  // Everything is saved before the pause, so that a kill during it finds
  // nothing left unsaved.
  SaveSession();
  RecordLoaded = false;  // written; the shutdown must not write it again
  LocalLine("");
  LocalLine(message);
  LocalLine("");
  pc::Delay(1000);
  pc::Halt(0);
}

void TimeLimitExit() { ForcedExit("(*** Time limit exceeded ***)"); }
void CarrierLostExit() { ForcedExit("Carrier Dropped, returning TO BBS."); }
void KeyboardTimeoutExit() { ForcedExit("Keyboard Timeout!"); }

void KickOff() {
  pc::StopProc = nullptr;
  WriteLine("");
  WriteLine("Returning TO BBS, please stAND-by....");
  pc::Halt(0);
}

void DriverStopRequest(pc::StopRequest request) {
  if (request == pc::StopRequest::Interrupt) KickOff();
  CarrierLostExit();
}
