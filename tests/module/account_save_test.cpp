// The account's save on a node while another node saves the same account:
// each node writes through a temporary file of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/session.h"
#include "module/vault_internal.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Node 0 is shown as node 1 once the driver has started, but INFO.0 and
// INFO.1 are two nodes: node 0's save must leave node 1's temporary file
// (a save of the same account under way there) alone.
TEST(AccountSave, NodesZeroAndOneUseTheirOwnTemporaryFiles) {
  TempDir tmp("vault_save");
  const std::string dir = tmp.Path();
  ModuleDir = dir + "/";
  DropInfo.PlayerName = "Bob";
  FormAccountFileName();
  NodeText = "0";
  NodeNumber = 1;
  const std::string nodeOnesSave = "7\r\n0\r\n0\r\n0\r\n0\r\n";   // half written
  std::ofstream(dir + "/#Bob.t1", std::ios::binary) << nodeOnesSave;

  Account = {1050, 2, 0, 0, 3, 1};
  ASSERT_TRUE(HoldSessionFiles(AccountFileName, 1));
  SaveAccount();
  ResetSaveStep();
  EXPECT_EQ(ReadFile(dir + "/#Bob.act"), "1050\r\n2\r\n0\r\n0\r\n3\r\n1\r\n");
  EXPECT_EQ(ReadFile(dir + "/#Bob.t1"), nodeOnesSave);
  EXPECT_FALSE(fs::exists(dir + "/#Bob.t0"));
}

}  // namespace
