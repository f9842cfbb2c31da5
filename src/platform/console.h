// Console services for the unattended front end: whether a standard stream
// is a terminal, and Ctrl-C (or a termination request) turned into a call
// on a thread of our own, where it may post a message.
//
// The watcher catches the signals instead of blocking them, so programs
// started later (the host's, after an install) get the default handling
// and an unblocked signal mask.
// Thread-safety: at most one InterruptWatcher exists at a time; it is
// created and destroyed on one thread. The callback runs on the watcher's
// own thread.
#pragma once

#include <functional>
#include <memory>

namespace kestrel::platform {

bool StdinIsTerminal();
bool StdoutIsTerminal();

class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> on_interrupt);
  ~InterruptWatcher();  // restores the default handling, stops the thread
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel::platform
