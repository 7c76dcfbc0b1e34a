// OV.cfg: the bytes are the module's configuration file. ReadConfig takes
// line 1 as Vale's directory and line 2 as the module's, each cut to 255
// characters and empty when missing; the two values written back as the
// installer writes them read back the same; and the drop file still goes
// back to the directory it came from.
#include <string>

#include "door/session.h"
#include "module/vault_internal.h"
#include "support/files_support.h"

using namespace fuzzfiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ResetDriver(false);
  HostDir = "C:\\BEFORE\\";
  ModuleDir = "C:\\BEFORE\\OV\\";
  const std::string name = TempPath("cfg/") + "OV.cfg";
  WriteFile(name, bytes);

  Check(ReadConfig(name), "an existing OV.cfg is read");
  const auto lines = TextLines(bytes);
  Check(HostDir == LineOr(lines, 0), "line 1 is Vale's directory");
  Check(ModuleDir == LineOr(lines, 1), "line 2 is the module's directory");
  Check(HostDir.size() <= 255 && ModuleDir.size() <= 255, "directories hold 255 characters");

  // Whatever Vale's directory now reads, the drop file goes back to where
  // the driver found it, and nothing is written anywhere else.
  const std::string dir = TempPath("cfg/");
  DropFilePath = dir + "INFO.1";
  WriteDropFile();
  Check(FileThere(DropFilePath), "the drop file is written back where it was read");
  ExpectOnlyFiles(dir, {"OV.cfg", "INFO.1"});
  RemoveFile(DropFilePath);

  const std::string host = HostDir, module = ModuleDir;
  WriteFile(name, host + "\r\n" + module + "\r\n");
  HostDir.clear();
  ModuleDir.clear();
  Check(ReadConfig(name), "the rewritten OV.cfg is read");
  Check(HostDir == host && ModuleDir == module, "the rewritten OV.cfg reads back the same");

  RemoveFile(name);
  HostDir = module;   // unchanged by a missing file
  Check(!ReadConfig(name) && HostDir == module, "a missing OV.cfg reads as not configured");
  return 0;
}
