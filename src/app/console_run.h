// One unattended update: the engine's notifications, received on a plain
// message loop, drive check, download and install, and decide the outcome.
//
// The engine and the loop are never destroyed: a worker may still be on
// its way out when the outcome is known, and it ends with the process.
// Thread-safety: construct and Run on one thread, which then owns the
// loop; Interrupt may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>

#include "app/console_options.h"
#include "app/console_progress.h"
#include "platform/message_loop.h"
#include "update/Unit_update.h"
#include "update/notify_codes.h"

namespace kestrel::console {

class ConsoleRun {
 public:
  ConsoleRun(const Options& options, std::ostream& out, std::ostream& err, bool terminal, bool ask);
  // Runs the update to its end; returns the outcome.
  Outcome Run();
  // Ctrl-C: stops a running download (files fetched so far stay).
  void Interrupt();

 private:
  platform::MsgResult Handle(platform::MsgId msg, platform::WParam w, platform::LParam l);
  void OnCode(NotifyCode code, platform::LParam l);
  void OnCheckCode(NotifyCode code);
  void OnDownloadCode(NotifyCode code, platform::LParam l);
  void OnInstallCode(NotifyCode code, platform::LParam l);
  void OnDownloaded();
  void OnInterrupt();
  void ShowChangeLog();
  void TickSpeed();
  void Finish(Outcome outcome, const std::string& message);
  bool Prepare();
  std::string WithProblem(const std::string& message) const;

  enum class Phase { kCheck, kDownload, kInstall };

  Options options_;
  std::ostream& out_;
  std::ostream& err_;
  bool ask_;
  Progress progress_;
  platform::MessageLoop* loop_ = nullptr;
  TUpdate* engine_ = nullptr;
  Phase phase_ = Phase::kCheck;
  std::atomic<bool> prompting_{false};  // read by Interrupt
  bool stop_requested_ = false;
  bool recovering_ = false;
  bool finished_ = false;
  Outcome outcome_ = kCheckFailed;
  std::chrono::steady_clock::time_point last_tick_;
};

}  // namespace kestrel::console
