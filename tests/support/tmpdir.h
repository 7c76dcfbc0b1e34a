// A temporary directory for one test (or one test process), removed with
// everything in it at the end, and small helpers to make and read files in
// it. Every suite makes its files here, so that a run leaves the system's
// temporary directory as it found it.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

class TempDir {
 public:
  // A fresh directory "<prefix>.XXXXXX" in the temporary directory ($TMPDIR
  // or /tmp).
  explicit TempDir(const char* prefix = "oakvault") : owner_(getpid()) {
    std::string base = std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX");
    if (mkdtemp(base.data()) == nullptr) std::abort();
    path_ = base;
  }
  // Only the process that made the directory removes it: a forked child
  // that ends normally leaves its parent's files alone.
  ~TempDir() {
    if (getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }

  // The directory in DOS form, ending with a backslash ("\tmp\pctest.x\").
  std::string DosPath() const {
    std::string p = path_ + "/";
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }

  void Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Path(rel)); }
  // Names of the entries of a subdirectory ("" = the directory itself).
  std::set<std::string> List(const std::string& rel = "") const {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(rel.empty() ? path_ : Path(rel)))
      names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
  pid_t owner_;
};

// Changes the working directory for a test and puts the old one back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Sets (or, with nullptr, removes) an environment variable for a test and
// restores the earlier value at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};
