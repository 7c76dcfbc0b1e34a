/*
 * Puts the door driver's globals back to a known start, so that sessions run one after another in
 * the same process do not see each other's state.
 */
#include "driver_defaults.h"

#include <cstdint>

#include "door/session.h"
#include "door/hostfiles.h"
#include "fake_port.h"
#include "pc/console.h"
#include "pc/machine.h"

void ResetDriverDefaults(int graphicsMode) {
  DropInfo = DropInfoRec();
  DropInfo.GraphicsMode = uint8_t(graphicsMode);
  ColorsOn = graphicsMode != 1;
  StatusOn = false;
  InChat = false;
  LastColor = 99;
  LineCount = 1;
  SkipRepeatedColor = true;
  LocalColorsOn = true;
  ResetSaveStep();
}

void ResetDriverSession(bool remote, int graphicsMode, TickSource ticks) {
  while (pc::KeyPressed()) pc::ReadKey();
  pc::MachineReset();
  fake::State = fake::PortState();
  if (remote) {
    fake::InstallRemote();
  } else {
    LocalMode = true;
    Port = nullptr;
  }
  ResetDriverDefaults(graphicsMode);
  // The source is set before the timers start, so that they count from its ticks and not from
  // those of an earlier session.
  TimerTickSource = ticks;
  StartTimerSecs(TimeLimit, 3600);
  StartTimerSecs(ReportTimer, 3600);
  StartTimerSecs(KeyboardTimeout, KeyboardTimeoutSecs);
  pc::Window(1, 1, 80, 25);
  pc::TextAttr = 7;
  pc::ClrScr();
  pc::Window(1, 1, 80, 23);
}
