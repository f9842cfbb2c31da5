// A child process started by a test, with its id kept for checks and a
// guaranteed end: the destructor kills it (if still running) and reaps it.
// Thread-safety: one object per thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrel::testing {

class ChildProcess {
 public:
  // Starts the program at the native `path` with `args` (argv[1..]).
  ChildProcess(const std::string& path, const std::vector<std::string>& args = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Id() const { return pid_; }
  // True once the child has ended (it is then reaped); waits up to
  // timeout_ms.
  bool WaitForExit(int timeout_ms);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The helper program built with the tests (see tests/helpers/), copied to
// the native `path` with its permission bits; true on success.
bool CopyProcessHelper(const std::string& path);

// Waits up to timeout_ms for the native `path` to exist.
bool WaitForFile(const std::string& path, int timeout_ms);

}  // namespace kestrel::testing
