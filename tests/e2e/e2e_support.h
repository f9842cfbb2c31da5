// Helpers of the end-to-end tests: the built programs run as real
// processes, a host folder at version 1, a version 2 published with
// kestrel-publish, and comparisons of whole folder trees.
// Thread-safety: used from the test's thread only.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace kestrel::e2e {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::RunResult;
using testing::RunToEnd;

inline std::string Built(const char* relative) {
  return std::string(KESTREL_BINARY_DIR) + "/" + relative;
}
inline const std::string kPublish = Built("tools/kestrel-publish");
inline const std::string kUpdate = Built("src/app/kestrel-update");
inline const std::string kHostProgram = Built("tools/kestrel-demo-host");

// Every regular file under `root` (relative path with '/' -> content),
// leaving out the top-level folder `skip`.
inline std::map<std::string, std::string> Tree(const std::string& root,
                                               const std::string& skip = "UpdateTemp") {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (relative == skip && it->is_directory()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) {
      files[relative] = testing::ReadNative(it->path().string());
    }
  }
  return files;
}

// "" when both trees hold the same files with the same contents; otherwise
// the names that differ (contents may be large, so never printed).
inline std::string TreeDiff(const std::map<std::string, std::string>& actual,
                            const std::map<std::string, std::string>& expected) {
  std::string diff;
  for (const auto& [name, content] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      diff += "missing " + name + "; ";
    } else if (it->second != content) {
      diff += "different " + name + "; ";
    }
  }
  for (const auto& [name, content] : actual) {
    if (!expected.count(name)) diff += "unexpected " + name + "; ";
  }
  return diff;
}

// Ends every process whose executable lies under `dir`: the host programs
// a test's install started, which outlive the updater by design.
inline void KillProcessesUnder(const std::string& dir) {
  std::string prefix = fs::weakly_canonical(dir).string() + "/";
  for (int round = 0; round < 3; ++round) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
      if (!ec && exe.rfind(prefix, 0) == 0) kill(std::stoi(name), SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline bool WaitFor(const std::function<bool()>& done, int timeout_s) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline void CopyProgram(const std::string& from, const std::string& to, const std::string& tail) {
  fs::create_directories(fs::path(to).parent_path());
  std::string bytes = testing::ReadNative(from) + tail;  // a tail keeps an ELF runnable
  testing::WriteNative(to, bytes);
  chmod(to.c_str(), 0755);
}

inline std::string Gbk(const std::string& utf8) {
  std::string out;
  platform::Utf8ToCp936(utf8, out);
  return out;
}

// A host folder at version 1 and the source of version 2, published with
// kestrel-publish under www/ and fetched by kestrel-update:
//   changed, new, nested and Chinese-named files; a retired file; the host
//   program closed and started again; a runset program; a version file.
class UpdateScenario {
 public:
  // `program` names the host program: unique per test, since the install
  // ends every process of that name on the machine.
  explicit UpdateScenario(const std::string& program, const std::string& release = "版本2")
      : program_(program), release_(release) {
    host = dir_.Path() + "host/";
    src = dir_.Path() + "src/";
    www = dir_.Path() + "www/";
    fs::create_directories(host);
    fs::create_directories(src);
    WriteHost();
    WriteSource();
  }
  ~UpdateScenario() { KillProcessesUnder(host); }

  std::string host, src, www;  // native folders, trailing '/'
  const std::string& Program() const { return program_; }
  const std::string& Release() const { return release_; }
  const testing::TempDir& Dir() const { return dir_; }

  // `extra`: more options of kestrel-publish release (--sign and its own).
  RunResult Publish(const std::vector<std::string>& extra = {}) const {
    testing::WriteNative(dir_.Path() + "log.txt", "版本 2 的改动\n");
    std::vector<std::string> argv = {kPublish,      "release",  src,
                                     "--name",      release_,   "--out",
                                     www,           "--log",    dir_.Path() + "log.txt",
                                     "--close",     program_,   "--delete",
                                     "retired.txt", "--runset", "setup.sh",
                                     "--run",       program_,   "--verfile",
                                     "ver.ini"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunToEnd(argv);
  }

  void WriteSettings(const std::string& url) const {
    RunResult r = RunToEnd({kPublish, "encipher", url});
    std::string web = r.output.substr(0, r.output.find('\n'));
    testing::WriteNative(host + "settings.ini", "[app]\r\nweb=" + web + "\r\n");
  }

  void WriteList(std::vector<std::string> pairs) const {
    pairs.insert(pairs.begin(), {kPublish, "list"});
    RunResult r = RunToEnd(pairs);
    fs::create_directories(host + "UpdateTemp");
    testing::WriteNative(host + "UpdateTemp/list.dat", r.output);
  }

  RunResult Update(std::vector<std::string> extra = {"--yes"}, int timeout_ms = 180000) const {
    std::vector<std::string> argv = {kUpdate, "--base-dir", host,          "--list-key",
                                     "app",   "--settings", "settings.ini"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunToEnd(argv, timeout_ms);
  }

  // The host program of version 1, started the way the host runs it.
  std::unique_ptr<ChildProcess> StartHost() const {
    return std::make_unique<ChildProcess>(host + program_, std::vector<std::string>{}, "/dev/null");
  }

  // What the host folder holds after the update, but for events.log.
  std::map<std::string, std::string> Expected() const {
    std::map<std::string, std::string> files = Tree(host);
    files.erase("retired.txt");
    for (const auto& [name, content] : Tree(src)) files[name] = content;
    files["ver.ini"] = "[app]\r\nver=" + Gbk(release_) + "\r\nother=kept\r\n";
    return files;
  }

  std::map<std::string, std::string> HostTree() const {
    std::map<std::string, std::string> files = Tree(host);
    files.erase("events.log");
    return files;
  }

  std::string Events() const { return testing::ReadNative(host + "events.log"); }

 private:
  void WriteHost() const {
    testing::WriteNative(host + "a.txt", "same\n");
    testing::WriteNative(host + "changed.txt", "version 1\n");
    testing::WriteNative(host + "retired.txt", "retire me\n");
    testing::WriteNative(host + "user.cfg", "the user's own\n");
    testing::WriteNative(host + "ver.ini", "[app]\r\nver=v1\r\nother=kept\r\n");
    CopyProgram(kHostProgram, host + program_, "");
  }

  void WriteSource() const {
    testing::WriteNative(src + "a.txt", "same\n");
    testing::WriteNative(src + "changed.txt", "version 2\n");
    testing::WriteNative(src + "new.txt", "new in 2\n");
    dir_.Write("src/数据/说明.txt", "说明\n");
    dir_.Write("src/deep/er/still/file.bin", std::string("\0\1\2\3", 4));
    testing::WriteNative(src + "setup.sh",
                         "#!/bin/sh\necho \"setup ran\" >> \"$(dirname \"$0\")/events.log\"\n");
    CopyProgram(kHostProgram, src + program_, "version 2");
  }

  testing::TempDir dir_;
  std::string program_;
  std::string release_;
};

}  // namespace kestrel::e2e
