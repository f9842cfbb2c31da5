// POSIX console services. The signal handler only writes one byte into a
// pipe (async-signal-safe); the watcher thread reads it and makes the call.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/console.h"

namespace kestrel::platform {

namespace {

// Write end, for the handler; a lock-free atomic is async-signal-safe.
std::atomic<int> g_signal_pipe{-1};

void OnSignal(int) {
  int fd = g_signal_pipe.load();
  if (fd >= 0) {
    char byte = 1;
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void ExitAtOnce(int status, const char* message) {
  ssize_t ignored = write(STDOUT_FILENO, message, strlen(message));
  (void)ignored;
  _exit(status);
}

struct InterruptWatcher::Impl {
  int signal_pipe[2] = {-1, -1};
  int stop_pipe[2] = {-1, -1};
  sigset_t signals;
  sigset_t old_mask;
  std::thread thread;

  void Watch(const std::function<void()>& on_interrupt) {
    // Only this thread takes the signals, so no other thread's system call
    // (a receive, a wait for a program) is ever cut short by one.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    for (;;) {
      pollfd fds[2] = {{signal_pipe[0], POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;  // EINTR: our own signal arrived
      if (fds[1].revents) return;
      char byte;
      if ((fds[0].revents & POLLIN) && read(signal_pipe[0], &byte, 1) == 1) on_interrupt();
    }
  }
};

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt)
    : impl_(std::make_unique<Impl>()) {
  // Close-on-exec: the programs an install starts must not hold them.
  if (pipe2(impl_->signal_pipe, O_CLOEXEC) != 0 || pipe2(impl_->stop_pipe, O_CLOEXEC) != 0) return;
  fcntl(impl_->signal_pipe[1], F_SETFL, O_NONBLOCK);
  g_signal_pipe = impl_->signal_pipe[1];
  // Blocked here, in the creating thread, so that every thread started from
  // it later inherits the block; programs are started with a clean mask.
  sigemptyset(&impl_->signals);
  sigaddset(&impl_->signals, SIGINT);
  sigaddset(&impl_->signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &impl_->signals, &impl_->old_mask);
  impl_->thread = std::thread([this, cb = std::move(on_interrupt)] { impl_->Watch(cb); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

InterruptWatcher::~InterruptWatcher() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  if (impl_->thread.joinable()) {
    char byte = 1;
    ssize_t ignored = write(impl_->stop_pipe[1], &byte, 1);
    (void)ignored;
    impl_->thread.join();
    pthread_sigmask(SIG_SETMASK, &impl_->old_mask, nullptr);
  }
  g_signal_pipe = -1;
  for (int fd :
       {impl_->signal_pipe[0], impl_->signal_pipe[1], impl_->stop_pipe[0], impl_->stop_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace kestrel::platform
