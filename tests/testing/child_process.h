// A child process started by a test, with its id kept for checks and a
// guaranteed end: the destructor kills it (if still running) and reaps it.
// The one way tests start programs: the helper program, the built
// programs, Xvfb, xdotool.
// Thread-safety: one object per thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrel::testing {

class ChildProcess {
 public:
  // Starts the program at the native `path` with `args` (argv[1..]), in
  // the native folder `cwd` when one is given. With an `output` file, stdin
  // is /dev/null and stdout and stderr are appended to that file (a file,
  // never a pipe: programs the child starts inherit it and may outlive the
  // child); otherwise the child shares the test's.
  ChildProcess(const std::string& path, const std::vector<std::string>& args = {},
               const std::string& output = "", const std::string& cwd = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Id() const { return pid_; }
  // True once the child has ended (it is then reaped); waits up to
  // timeout_ms.
  bool WaitForExit(int timeout_ms);
  // Waits up to timeout_ms for the end: the exit code, or 128 + the signal
  // that ended it; -1 when it did not end in time (it is then killed), -2
  // when it never started.
  int WaitForStatus(int timeout_ms);
  // Sends `signal` while the child runs.
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;  // the wait status, once reaped_
};

struct RunResult {
  int status;          // as ChildProcess::WaitForStatus
  std::string output;  // stdout and stderr together
};

// Runs argv[0] with argv[1..] (in `cwd` when given) to its end, killed
// after timeout_ms, and collects what it printed.
RunResult RunToEnd(const std::vector<std::string>& argv, int timeout_ms = 180000,
                   const std::string& cwd = "");

// The helper program built with the tests (see tests/helpers/), copied to
// the native `path` with its permission bits; true on success.
bool CopyProcessHelper(const std::string& path);

// Waits up to timeout_ms for the native `path` to exist.
bool WaitForFile(const std::string& path, int timeout_ms);

}  // namespace kestrel::testing
