// A line that waits for its caller: the sysop is told where to connect,
// on standard error and on the console's screen, and a stop signal ends
// the program during the wait, on a telnet line as on the web line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

struct WaitCase {
  const char* name;
  std::string options;   // after listen:127.0.0.1:PORT
  std::string address;   // what the sysop is told, with PORT for the port
  int signal;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

std::string WithPort(std::string text, int port) {
  size_t at = text.find("PORT");
  if (at != std::string::npos) text.replace(at, 4, std::to_string(port));
  return text;
}

class LineWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(LineWait, ShowsWhereToConnectAndEndsOnAStopSignal) {
  const WaitCase& c = GetParam();
  VaultHost host;
  int port = FreePort();
  std::string address = WithPort(c.address, port);
  std::string setting = "PC_COM1=listen:127.0.0.1:" + std::to_string(port) + c.options;
  std::string screen = host.Path("screen.txt"), err = host.Path("stderr.txt");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    std::vector<std::string> env = {"PC_CONSOLE=none", "PC_SCREEN=" + screen, setting,
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp, argv = {const_cast<char*>(OAKVAULT_BIN), const_cast<char*>("1"),
                                     const_cast<char*>(host.Dir().c_str()), nullptr};
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(OAKVAULT_BIN, argv.data(), envp.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Standard error names the address as soon as the line listens.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!host.Exists("stderr.txt") || host.Read("stderr.txt").empty()) &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(host.Read("stderr.txt"), "Waiting for the caller: " + address + "\n");
  // So does the console's screen, dumped on request.
  kill(pid, SIGUSR1);
  auto shows = [&] {
    if (!host.Exists("screen.txt")) return false;
    std::string s = host.Read("screen.txt");
    return s.find("Waiting for the caller") != std::string::npos && s.find(address) != std::string::npos;
  };
  while (!shows() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(shows()) << (host.Exists("screen.txt") ? host.Read("screen.txt") : "no screen");

  kill(pid, c.signal);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "still waiting for a caller after the stop signal";
  }
  EXPECT_TRUE(WIFEXITED(status)) << status;
  // Nobody can call in any more.
  EXPECT_LT(ConnectTo(port), 0);
}

const WaitCase kCases[] = {
    {"TelnetTerm", ",telnet", "telnet 127.0.0.1 PORT", SIGTERM},
    {"PlainInterrupt", "", "127.0.0.1:PORT (a plain TCP connection)", SIGINT},
    {"WebTerm", ",web,token=sysop-given-token", "http://127.0.0.1:PORT/?token=sysop-given-token", SIGTERM},
    {"WebInterrupt", ",web,token=sysop-given-token", "http://127.0.0.1:PORT/?token=sysop-given-token", SIGINT},
};

INSTANTIATE_TEST_SUITE_P(Lines, LineWait, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
