/*
 * Spawns a program and follows it through pid_, reaped_ and status_. pid_ stays -1 when the spawn
 * fails, and the methods test it before signalling, since kill with -1 reaches every process the
 * test may signal. Once waitpid has collected the child, reaped_ stops further signals and waits,
 * as the system may reuse the id. RunToEnd combines this with a temporary output file.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/temp_dir.h"

extern char** environ;

namespace kestrel::testing {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::string& output, const std::string& cwd) {
  std::vector<std::string> storage{path};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into storage, so it must be complete before the first is taken and stay
  // unchanged until posix_spawn returns.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order added, so a relative output name is resolved inside cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
}

bool ChildProcess::WaitForExit(int timeout_ms) {
  if (pid_ <= 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!reaped_) {
    // Polling before the deadline check lets a timeout of 0 still notice a child that has already
    // ended.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int ChildProcess::WaitForStatus(int timeout_ms) {
  if (pid_ <= 0) return -2;
  if (!WaitForExit(timeout_ms)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
    return -1;
  }
  // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

RunResult RunToEnd(const std::vector<std::string>& argv, int timeout_ms, const std::string& cwd) {
  char path[] = "/tmp/kestrel-test-out-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  RunResult result{-2, ""};
  if (!argv.empty() && fd >= 0) {
    ChildProcess child(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), path, cwd);
    result.status = child.WaitForStatus(timeout_ms);
  }
  // Output that surviving grandchildren write after this read is not in the result.
  result.output = ReadNative(path);
  unlink(path);
  return result;
}

bool CopyProcessHelper(const std::string& path) {
  std::error_code ec;
  std::filesystem::copy_file(KESTREL_PROCESS_HELPER, path,
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec && chmod(path.c_str(), 0755) == 0;
}

bool WaitForFile(const std::string& path, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Existence is all this tests: the writer may not have finished the contents yet.
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kestrel::testing
