// valehost play: starts the module the way Vale does and shows what the
// session changed.
#pragma once
#include <string>

namespace host {

struct PlayOptions {
  int node = 1;
  int record = 0;
  int minutes = 30;
  int com = 0;          // 0 = local session
  int graphics = 3;
  bool fossil = false;
  bool fairy = false;
  std::string name;     // the character's name (drop file line 6)
  std::string cwd;      // where the module runs (where OV.cfg lies)
};

// Writes INFO.<node>, runs the module's command from 3RDPARTY.DAT (or the
// OakVault program beside valehost), waits, and reports the changes.
// Returns the module's exit code.
int PlaySession(const std::string& dir, const PlayOptions& o);

}  // namespace host
