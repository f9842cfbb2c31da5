// Processes: enumerate every process of the system, look at its executable,
// signal it, wait for its exit, and start programs.
//
// A Process holds the OS handle of one process (on Linux a pidfd), so that
// signals and waits reach the process that was examined even if its id is
// reused meanwhile. Paths are the system's 8-bit form (code page 936,
// backslashes); the implementation converts at the OS boundary.
// Thread-safety: the free functions may be called from any thread; a
// Process object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::platform {

using ProcessId = int32_t;

// The ids of every process of the system at the time of the call, with no
// limit on their number.
std::vector<ProcessId> EnumerateProcesses();
ProcessId CurrentProcessId();

class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // False when the process is gone or cannot be opened.
  bool Open(ProcessId pid);
  bool IsOpen() const { return fd_ >= 0; }
  ProcessId Id() const { return pid_; }
  // Full path of the process's executable; false when it cannot be read
  // (another user's process, a kernel thread, a name outside code page 936).
  bool ExecutablePath(std::string& path8) const;
  // Asks the process to end (SIGTERM). False when it may not be signalled.
  bool RequestExit();
  // Ends the process at once (SIGKILL). False when it may not be signalled.
  bool Kill();
  // True once the process has exited (a zombie counts as exited), waiting
  // up to timeout_ms.
  bool WaitForExit(uint32_t timeout_ms);
  void Close();

 private:
  int fd_ = -1;
  ProcessId pid_ = 0;
};

// Ends the calling process at once, as an outside kill would: no handlers,
// no flushing of buffers, no clean-up (SIGKILL; TerminateProcess).
[[noreturn]] void KillCurrentProcess();

// Starts the program at `path8` with no arguments, the caller's environment
// and current directory, and default signal handling. With `wait` it
// returns after the program has ended; otherwise at once (the program is
// reaped in the background so that it never lingers as a zombie). False
// when the program could not be started.
bool StartProgram(std::string_view path8, bool wait);

}  // namespace kestrel::platform
