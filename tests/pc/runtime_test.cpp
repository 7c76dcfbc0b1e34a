// The exit chain, Halt, run-time error stops, the command line and the
// heap. Every way of ending runs in a child process (death tests).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "pc/console.h"
#include "pc/heap.h"
#include "pc/runtime.h"
#include "support/tmpdir.h"

namespace {

// Three units chained in the usual way: each keeps the hook it displaced
// and puts it back when it runs.
pc::ExitHook savedA, savedB, savedC;
int haltInB = -1;   // when set, hook B calls Halt with this code
int errorInB = 0;   // when set, hook B stops with this run-time error

void Say(const char* s) {
  std::fputs(s, stderr);
  std::fflush(stderr);
}
void HookA() {
  pc::ExitProc = savedA;
  Say("A");
}
void HookB() {
  pc::ExitProc = savedB;
  Say("B");
  if (haltInB >= 0) pc::Halt(haltInB);
  if (errorInB != 0) pc::RunError(errorInB);
  Say("b");   // the rest of B after a Halt must not run
}
void HookC() {
  pc::ExitProc = savedC;
  Say("C");
}

void ChainThree() {
  savedA = pc::ExitProc;
  pc::ExitProc = HookA;
  savedB = pc::ExitProc;
  pc::ExitProc = HookB;
  savedC = pc::ExitProc;
  pc::ExitProc = HookC;
}

using ::testing::ExitedWithCode;

// StartProgram with the console headless, so that a test run from a
// terminal keeps its terminal.
void StartHeadless(int argc, char** argv) {
  ScopedEnv console("PC_CONSOLE", "none");
  pc::StartProgram(argc, argv);
}

TEST(ExitChainDeathTest, HooksRunNewestFirstWithTheHaltCode) {
  EXPECT_EXIT(
      {
        ChainThree();
        pc::Halt(7);
      },
      ExitedWithCode(7), "^CBbA$");
}

TEST(ExitChainDeathTest, HaltInsideAHookSetsTheCodeAndCarriesOn) {
  EXPECT_EXIT(
      {
        ChainThree();
        haltInB = 9;
        pc::Halt(0);
      },
      ExitedWithCode(9), "^CBA$");
}

void HookThatForgetsTheChain() { Say("D"); }

TEST(ExitChainDeathTest, HookThatDoesNotPutTheSavedOneBackEndsTheChain) {
  // The run-time clears ExitProc before each call, so such a hook runs
  // once and the older hooks are left out.
  EXPECT_EXIT(
      {
        ChainThree();
        pc::ExitProc = HookThatForgetsTheChain;
        pc::Halt(3);
      },
      ExitedWithCode(3), "^D$");
}

TEST(ExitChainDeathTest, UnhookedChainDoesNotRun) {
  // A unit that restores the hook it displaced takes itself out.
  EXPECT_EXIT(
      {
        pc::ExitHook before = pc::ExitProc;
        ChainThree();
        pc::ExitProc = before;
        pc::Halt(0);
      },
      ExitedWithCode(0), "^$");
}

TEST(ExitChainDeathTest, RunErrorReportsAndExitsWithItsNumber) {
  EXPECT_EXIT(
      {
        ChainThree();
        pc::RunError(106);
      },
      ExitedWithCode(106), "Runtime error 106\nCBbA");
}

// A hook that ends with Halt(0) or another error after a run-time error
// (a shutdown whose own file write fails): the first error's number is the
// exit code, and both errors are reported.
TEST(ExitChainDeathTest, TheFirstRunTimeErrorStaysTheExitCode) {
  struct Case { int halt, error; const char* output; };
  for (Case c : {Case{0, 0, "Runtime error 101\nCBA$"},
                 Case{-1, 5, "Runtime error 101\nCBRuntime error 5\nA$"}}) {
    haltInB = c.halt;
    errorInB = c.error;
    EXPECT_EXIT(
        {
          ChainThree();
          pc::RunError(101);
        },
        ExitedWithCode(101), c.output);
  }
  haltInB = -1;
  errorInB = 0;
}

// A hook that clears the local screen (as the driver's shutdown does):
// the report is written after the chain, so the screen keeps it.
void ClearingHook() {
  pc::ExitProc = savedA;
  pc::ClrScr();
}

void ErrorAfterAClearingHook(const std::string& screen) {
  ScopedEnv dump("PC_SCREEN", screen.c_str());
  char arg0[] = "/x/prog";
  char* argv[] = {arg0, nullptr};
  StartHeadless(1, argv);
  savedA = pc::ExitProc;
  pc::ExitProc = ClearingHook;
  pc::RunError(5);
}

TEST(ExitChainDeathTest, TheErrorReportStaysOnTheScreenAfterTheChain) {
  TempDir dir;
  const std::string screen = dir.Path("screen.txt");
  EXPECT_EXIT(ErrorAfterAClearingHook(screen), ExitedWithCode(5), "Runtime error 5");
  std::ifstream in(screen);
  std::string firstRow;
  std::getline(in, firstRow);
  EXPECT_EQ(firstRow.rfind("Runtime error 5", 0), 0u) << firstRow;
}

TEST(ExitChainDeathTest, IoCheckStopsOnlyOnAnError) {
  EXPECT_EXIT(
      {
        pc::IoCheck(0);
        Say("still here ");
        pc::IoCheck(2);
        Say("not reached");
      },
      ExitedWithCode(2), "still here Runtime error 2\n$");
}

// A program that starts, chains the three hooks and returns 0 from main
// (which is what std::exit(0) does after main).
void ProgramReturningZero() {
  char arg0[] = "/x/prog";
  char* argv[] = {arg0, nullptr};
  StartHeadless(1, argv);
  ChainThree();
  std::exit(0);
}

TEST(ExitChainDeathTest, ReturningFromMainRunsTheChain) {
  EXPECT_EXIT(ProgramReturningZero(), ExitedWithCode(0), "^CBbA$");
}

TEST(ExitChainDeathTest, ExitCodeSetByAHookAtTheNormalEndIsKept) {
  haltInB = 101;
  EXPECT_EXIT(ProgramReturningZero(), ExitedWithCode(101), "^CBA$");
  haltInB = -1;
}

TEST(CommandLine, ParametersAndOwnPath) {
  TempDir dir;
  ScopedCwd cwd(dir.Path());
  char arg0[] = "./bin/OakVault";
  char arg1[] = "3";
  char arg2[] = "C:\\VALE\\";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  StartHeadless(3, argv);
  EXPECT_EQ(pc::ParamCount(), 2);
  EXPECT_EQ(pc::ParamStr(1), "3");
  EXPECT_EQ(pc::ParamStr(2), "C:\\VALE\\");
  EXPECT_EQ(pc::ParamStr(3), "");
  EXPECT_EQ(pc::ParamStr(0), dir.DosPath() + "bin\\OakVault");

  char bare[] = "OakVault";
  char* argvBare[] = {bare, nullptr};
  StartHeadless(1, argvBare);
  EXPECT_EQ(pc::ParamCount(), 0);
  std::string self = pc::ParamStr(0);
  EXPECT_EQ(self.front(), '\\');
  EXPECT_EQ(self.find('/'), std::string::npos);
}

int heapErrorCalls = 0;
int HeapNil(uint16_t) {
  ++heapErrorCalls;
  return 1;
}
int HeapStop(uint16_t) { return 0; }

class HeapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    pc::SetHeapLimit(0);
    pc::HeapError = nullptr;
  }
};

TEST_F(HeapTest, LimitAndHeapErrorNil) {
  uint32_t base = pc::MemInUse();
  pc::SetHeapLimit(base + 3000);
  pc::HeapError = HeapNil;
  void* a = pc::GetMem(2048);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pc::MemInUse(), base + 2048);
  heapErrorCalls = 0;
  EXPECT_EQ(pc::GetMem(2078), nullptr);   // would pass the limit
  EXPECT_EQ(heapErrorCalls, 1);
  EXPECT_EQ(pc::MemInUse(), base + 2048);
  void* b = pc::GetMem(952);              // exactly up to the limit
  ASSERT_NE(b, nullptr);
  pc::FreeMem(a, 2048);
  pc::FreeMem(b, 952);
  pc::FreeMem(nullptr, 10);
  EXPECT_EQ(pc::MemInUse(), base);
  void* c = pc::GetMem(2078);             // room again after the frees
  EXPECT_NE(c, nullptr);
  pc::FreeMem(c, 2078);
}

TEST_F(HeapTest, LimitFromTheEnvironment) {
  ScopedEnv h("PC_HEAP", "100");
  StartHeadless(0, nullptr);
  pc::HeapError = HeapNil;
  uint32_t base = pc::MemInUse();
  if (base == 0) {
    EXPECT_EQ(pc::GetMem(101), nullptr);
    void* p = pc::GetMem(100);
    EXPECT_NE(p, nullptr);
    pc::FreeMem(p, 100);
  }
}

TEST(HeapDeathTest, FailedAllocationStopsWith203) {
  EXPECT_EXIT(
      {
        pc::SetHeapLimit(10);
        pc::GetMem(11);
      },
      ExitedWithCode(203), "Runtime error 203");
  EXPECT_EXIT(
      {
        pc::SetHeapLimit(10);
        pc::HeapError = HeapStop;
        pc::GetMem(11);
      },
      ExitedWithCode(203), "Runtime error 203");
}

}  // namespace
