// A fixture that starts every case from a freshly started library: no
// ports open, the default table, the initial COM resources, an unlimited
// heap and the BIOS tick source.
#pragma once
#include <gtest/gtest.h>

#include "comm/comport.h"
#include "comm/timers.h"
#include "pc/cpu.h"
#include "pc/heap.h"

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(); }
  void TearDown() override {
    ComCloseAllPorts();
    pc::SetSoftIntHandler(0x14, nullptr);
    pc::SetSoftIntHandler(0x15, nullptr);
    pc::SetHeapLimit(0);
    TimerTickSource = BiosTickSource;
  }
  static void Restart() {
    ComCloseAllPorts();
    pc::SetSoftIntHandler(0x14, nullptr);
    pc::SetHeapLimit(0);
    ComResetSettings();
    InitUtilities();
    InitComLibrary();
    ComStatus = 0;
  }
};
