// valehost: a stand-in for the host game Vale, for trying the module and
// for tests. It knows only Vale's files: PLAYER.DAT, INFO.<node> and
// 3RDPARTY.DAT.
//
//   valehost init DIR                   (a directory that plays at once)
//   valehost show DIR [N]
//   valehost set DIR N FIELD VALUE      (gold level gems horse kids flag155 flag170)
//   valehost play DIR [--node N] [--record N] [--minutes M] [--com N] [--fossil]
//                     [--graphics G] [--name NAME] [--fairy] [--cwd DIR] [--web [HOST:]PORT]
//
// play writes INFO.<node>, runs line 1 of the module's entry in
// 3RDPARTY.DAT ("*" = the node; a program path that does not exist here,
// such as C:\VALE\OV\OakVault.exe, runs the OakVault beside valehost),
// or else that OakVault with the node and DIR; in --cwd (default DIR),
// where OV.cfg lies. The PC_ settings of the environment pass through;
// --web puts the session's COM port (1 unless --com says) on a web page
// served on the port.
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/play.h"
#include "host/records.h"

namespace {

using namespace host;

int Usage() {
  std::cerr << "usage:\n"
               "  valehost init DIR\n"
               "  valehost show DIR [N]\n"
               "  valehost set DIR N FIELD VALUE   (FIELD: gold level gems horse kids flag155 flag170)\n"
               "  valehost play DIR [--node N] [--record N] [--minutes M] [--com N] [--fossil]\n"
               "                    [--graphics G] [--name NAME] [--fairy] [--cwd DIR] [--web [HOST:]PORT]\n"
               "                    [--token T]\n"
               "  A remote session (--com N) needs the line in PC_COMN, e.g. PC_COM1=listen:2323,telnet;\n"
               "  --web PORT serves the session on a web page at http://127.0.0.1:PORT/?token=...,\n"
               "  with a new token each run, or T with --token T.\n";
  return 2;
}

bool ParseInt(const std::string& s, int64_t& v) {
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return !s.empty() && *end == 0;
}

// The module's configuration in a directory that is Vale's and the
// module's at once: OV.cfg naming it twice and Int.dat at 5 per cent. A
// sysop's own files are kept.
bool WriteConfig(const std::string& dir) {
  std::error_code ec;
  std::string cfg = FindInDir(dir, "OV.cfg"), rate = FindInDir(dir, "Int.dat");
  if (!std::filesystem::exists(cfg, ec) && !WriteLines(cfg, {dir + "/", dir + "/"})) return false;
  if (!std::filesystem::exists(rate, ec) && !WriteLines(rate, {"5"})) return false;
  return true;
}

int Init(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::vector<Record> records;
  for (size_t i = 0; i < Samples().size(); ++i) records.push_back(SampleRecord(int(i)));
  if (!WriteRecords(FindInDir(dir, "PLAYER.DAT"), records) ||
      !WriteLines(FindInDir(dir, "3RDPARTY.DAT"), {}) || !WriteConfig(dir)) {
    std::cerr << "valehost: cannot write the files in " << dir << "\n";
    return 1;
  }
  for (size_t i = 0; i < Samples().size(); ++i) {
    std::cout << "record " << i << ": " << Samples()[i].name << "\n";
  }
  return 0;
}

void ShowRecord(int index, const Record& r) {
  std::cout << index << " " << DefaultName(index) << ":";
  for (const Field& f : KnownFields()) std::cout << " " << f.name << "=" << GetField(r, f);
  std::cout << "\n";
}

int Show(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<Record> records;
  if (!ReadRecords(FindInDir(dir, "PLAYER.DAT"), records)) {
    std::cerr << "valehost: no PLAYER.DAT in " << dir << "\n";
    return 1;
  }
  int64_t only = -1;
  if (!args.empty() && (!ParseInt(args[0], only) || only < 0 || only >= int64_t(records.size()))) {
    std::cerr << "valehost: no record " << args[0] << "\n";
    return 1;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (only < 0 || int64_t(i) == only) ShowRecord(int(i), records[i]);
  }
  return 0;
}

int Set(const std::string& dir, const std::vector<std::string>& args) {
  if (args.size() != 3) return Usage();
  std::string path = FindInDir(dir, "PLAYER.DAT");
  std::vector<Record> records;
  int64_t index, value;
  const Field* field = FindField(args[1]);
  if (!ReadRecords(path, records)) {
    std::cerr << "valehost: no PLAYER.DAT in " << dir << "\n";
    return 1;
  }
  if (!ParseInt(args[0], index) || index < 0 || index >= int64_t(records.size())) {
    std::cerr << "valehost: no record " << args[0] << "\n";
    return 1;
  }
  if (field == nullptr || !ParseInt(args[2], value)) return Usage();
  SetField(records[index], *field, value);
  if (!WriteRecords(path, records)) return 1;
  ShowRecord(int(index), records[index]);
  return 0;
}

// 128 random bits in hex; empty when the kernel gives none.
std::string NewToken() {
  unsigned char raw[16];
  if (getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : raw) {
    t += kHex[b >> 4];
    t += kHex[b & 15];
  }
  return t;
}

int Play(const std::string& dir, const std::vector<std::string>& args) {
  PlayOptions o;
  std::string web, token;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](int64_t& v) { return i + 1 < args.size() && ParseInt(args[++i], v); };
    int64_t v = 0;
    if (a == "--fossil") {
      o.fossil = true;
    } else if (a == "--fairy") {
      o.fairy = true;
    } else if (a == "--name" && i + 1 < args.size()) {
      o.name = args[++i];
    } else if (a == "--web" && i + 1 < args.size()) {
      web = args[++i];
    } else if (a == "--token" && i + 1 < args.size()) {
      token = args[++i];
    } else if (a == "--cwd" && i + 1 < args.size()) {
      o.cwd = args[++i];
    } else if (a == "--node" && value(v)) {
      o.node = int(v);
    } else if (a == "--record" && value(v)) {
      o.record = int(v);
    } else if (a == "--minutes" && value(v)) {
      o.minutes = int(v);
    } else if (a == "--com" && value(v)) {
      o.com = int(v);
    } else if (a == "--graphics" && value(v)) {
      o.graphics = int(v);
    } else {
      return Usage();
    }
  }
  if (o.name.empty()) o.name = DefaultName(o.record);
  if (o.cwd.empty()) o.cwd = dir;
  if (!web.empty()) {
    // The session's port becomes a web line; the module waits for the page's caller.
    if (web[0] == ':') {
      std::cerr << "valehost: --web " << web << " has no host: write --web " << web.substr(1)
                << " for this machine only, or --web 0.0.0.0" << web << " for every network\n";
      return 1;
    }
    if (o.com == 0) o.com = 1;
    std::string url = web.find(':') == std::string::npos ? "127.0.0.1:" + web : web;
    // The token the page's address carries, so that only the one given
    // the address takes the session.
    if (token.empty()) token = NewToken();
    if (token.empty()) {
      std::cerr << "valehost: no random token for the web line\n";
      return 1;
    }
    setenv(("PC_COM" + std::to_string(o.com)).c_str(), ("listen:" + web + ",web,token=" + token).c_str(), 1);
    std::cerr << "valehost: the session waits for its caller at http://" << url << "/?token=" << token << "\n";
  }
  return PlaySession(dir, o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string cmd = argv[1];
  // The module runs in the host directory and is given it on its command
  // line: a relative one would be taken from there, not from here.
  std::error_code ec;
  std::string dir = std::filesystem::absolute(argv[2], ec).lexically_normal().string();
  if (ec) dir = argv[2];
  std::vector<std::string> rest(argv + 3, argv + argc);
  if (cmd == "init" && rest.empty()) return Init(dir);
  if (cmd == "show") return Show(dir, rest);
  if (cmd == "set") return Set(dir, rest);
  if (cmd == "play") return Play(dir, rest);
  return Usage();
}
