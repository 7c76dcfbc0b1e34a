// The benchmarks of `make bench`: one session in detail, one session
// beside the reference programs, key to echo through the telnet and web
// lines, a paced line beside its references, 50 and 255 sessions typing,
// then 255 sessions waiting at once. "oakvault_bench session", "wire",
// "lines", "paced", "typing [N]" or "scale [N]" runs one.
#include <cstdlib>
#include <cstring>

#include "bench/bench.h"

int main(int argc, char** argv) {
  bench::InstallInterruptHandler();
  const char* which = argc > 1 ? argv[1] : "all";
  int sessions = argc > 2 ? std::atoi(argv[2]) : 255;
  if (sessions < 1 || sessions > 255) sessions = 255;
  int rc = 0;
  if (!std::strcmp(which, "all") || !std::strcmp(which, "session")) rc |= bench::RunSessionBench();
  if (!std::strcmp(which, "all") || !std::strcmp(which, "wire")) rc |= bench::RunWireBench();
  if (!std::strcmp(which, "all") || !std::strcmp(which, "lines")) rc |= bench::RunLineBench();
  if (!std::strcmp(which, "all") || !std::strcmp(which, "paced")) rc |= bench::RunPacedBench();
  if (!std::strcmp(which, "all")) rc |= bench::RunTypingBench(50) | bench::RunTypingBench(255);
  if (!std::strcmp(which, "typing")) rc |= bench::RunTypingBench(sessions);
  if (!std::strcmp(which, "all") || !std::strcmp(which, "scale")) rc |= bench::RunScaleBench(sessions);
  return rc;
}
