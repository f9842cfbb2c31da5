// Linux implementation of the process service: /proc for enumeration and
// executables, pidfds (Linux 5.3 or later) for signals and exit waits, and
// posix_spawn for starting programs.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace kestrel::platform {

namespace {

int PidfdOpen(ProcessId pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool PidfdSignal(int fd, int sig) {
  return syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
}

bool ParsePid(const char* name, ProcessId& pid) {
  if (*name == '\0') return false;
  long value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return false;
  }
  pid = static_cast<ProcessId>(value);
  return pid > 0;
}

// The kernel marks the link of an executable whose file was replaced or
// removed with this suffix; the program is still the one of that name.
std::string WithoutDeletedMark(std::string native) {
  static const std::string kMark = " (deleted)";
  struct stat st;
  if (native.size() > kMark.size() &&
      native.compare(native.size() - kMark.size(), kMark.size(), kMark) == 0 &&
      lstat(native.c_str(), &st) != 0) {
    native.erase(native.size() - kMark.size());
  }
  return native;
}

void WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<ProcessId> EnumerateProcesses() {
  std::vector<ProcessId> ids;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return ids;
  while (dirent* entry = readdir(dir)) {
    ProcessId pid;
    if (ParsePid(entry->d_name, pid)) ids.push_back(pid);
  }
  closedir(dir);
  return ids;
}

ProcessId CurrentProcessId() { return static_cast<ProcessId>(getpid()); }

Process::~Process() { Close(); }

Process::Process(Process&& other) noexcept : fd_(other.fd_), pid_(other.pid_) { other.fd_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pid_ = other.pid_;
    other.fd_ = -1;
  }
  return *this;
}

bool Process::Open(ProcessId pid) {
  Close();
  fd_ = PidfdOpen(pid);
  if (fd_ < 0) return false;
  pid_ = pid;
  return true;
}

bool Process::ExecutablePath(std::string& path8) const {
  if (fd_ < 0) return false;
  std::string link = "/proc/" + std::to_string(pid_) + "/exe";
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0) return false;
  // Still alive after the read: the id was not reused, so the link was the
  // executable of the process this object holds.
  pollfd pfd{fd_, POLLIN, 0};
  if (poll(&pfd, 1, 0) != 0) return false;
  return FromNativePath(WithoutDeletedMark(std::string(buffer, static_cast<size_t>(n))), path8);
}

bool Process::RequestExit() { return fd_ >= 0 && PidfdSignal(fd_, SIGTERM); }
bool Process::Kill() { return fd_ >= 0 && PidfdSignal(fd_, SIGKILL); }

bool Process::WaitForExit(uint32_t timeout_ms) {
  if (fd_ < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd_, POLLIN, 0};
    int rc = poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

void Process::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool StartProgram(std::string_view path8, bool wait) {
  std::string native;
  if (!ToNativePath(path8, native) || native.empty()) return false;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  // The program starts as if from a fresh shell: no signal blocked or
  // ignored just because the updater blocks or ignores it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {native.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, native.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  if (wait) {
    WaitForChild(pid);
  } else {
    try {
      std::thread(WaitForChild, pid).detach();
    } catch (...) {
      // No thread for the reaping: the program runs all the same and is
      // reaped when the updater ends.
    }
  }
  return true;
}

void KillCurrentProcess() {
  raise(SIGKILL);
  _exit(137);  // not reached
}

}  // namespace kestrel::platform
