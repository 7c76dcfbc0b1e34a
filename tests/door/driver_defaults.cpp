/*
 * Puts the global session state back to fixed starting values, with ColorsOn false only for
 * graphics mode 1.
 */
#include "driver_defaults.h"

#include <cstdint>

#include "door/session.h"
#include "door/hostfiles.h"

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
