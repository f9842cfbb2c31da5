// Console services for the unattended front end: whether a standard stream
// is a terminal, and Ctrl-C (or a termination request) turned into a call
// on a thread of our own, where it may post a message.
//
// Create the watcher before any other thread: the signals are blocked in
// the creating thread (and so in every thread it starts later) and taken
// by the watcher's own thread alone. Programs started later must be
// started with a clean signal mask and default handling, as
// platform::StartProgram does.
// Thread-safety: at most one InterruptWatcher exists at a time; it is
// created and destroyed on one thread. The callback runs on the watcher's
// own thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::platform {

// The program's arguments after its name, in the native narrow form
// (UTF-8). On Windows they come from the wide command line, since argv
// arrives in the ANSI code page and loses what that cannot hold.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

bool StdinIsTerminal();
bool StdoutIsTerminal();
// Writes `message` to standard output and ends the process with `status`
// at once, from any thread (no destructors, no buffered output).
[[noreturn]] void ExitAtOnce(int status, const char* message);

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
