#include "app/console_run.h"

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/Crypt.h"

namespace kestrel::console {

namespace {

// Our own message for Ctrl-C, posted by the watcher thread.
constexpr platform::MsgId kMsgInterrupt = platform::kWmUser + 200;

std::string ToUtf8(const std::string& text8) {
  std::string utf8;
  return platform::Cp936ToUtf8(text8, utf8) ? utf8 : text8;
}

// The change log comes from the server and goes to a terminal: control
// characters (escape sequences among them, C1 controls included) could
// rewrite the screen or the terminal's settings, so they are shown as '?'.
std::string Printable(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    if (c1) {
      ++i;
      out += '?';
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      if (c != '\r') out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

ConsoleRun::ConsoleRun(const Options& options, std::ostream& out, std::ostream& err, bool terminal,
                       bool ask)
    : options_(options), out_(out), err_(err), ask_(ask), progress_(out, terminal, options.quiet) {
  loop_ = new platform::MessageLoop([this](platform::MsgId m, platform::WParam w,
                                           platform::LParam l) { return Handle(m, w, l); });
}

Outcome ConsoleRun::Run() {
  std::string url = ReadIniString(options_.settings8, "app", "web", "");
  if (url.empty()) {
    Finish(kCheckFailed, "no server address in " + ToUtf8(options_.settings8) + " ([app] web)");
    return outcome_;
  }
  engine_ = new TUpdate(loop_, options_.base_dir8);
  engine_->SetServerUrl(url);
  engine_->SetListKey(options_.list_key8);
  progress_.Note("checking for an update");
  last_tick_ = std::chrono::steady_clock::now();
  engine_->StartCheck();
  while (!finished_) {
    loop_->RunUntil([this] { return finished_; }, 250);
    TickSpeed();
  }
  return outcome_;
}

void ConsoleRun::Interrupt() {
  // The main thread sits in the question's read, where no message reaches
  // it; nothing is in progress then, so the run ends here.
  if (prompting_) platform::ExitAtOnce(kNotInstalled, "\nnot installed\n");
  if (loop_) loop_->Post(kMsgInterrupt, 0, 0);
}

platform::MsgResult ConsoleRun::Handle(platform::MsgId msg, platform::WParam w,
                                       platform::LParam l) {
  if (msg == WM_UPDATE_NOTIFY) OnCode(static_cast<int>(w), l);
  if (msg == kMsgInterrupt) OnInterrupt();
  return 0;
}

// Codes by phase: 1002-1006, 1018 and 1021 end or continue the check;
// 1007-1011 and 1019 belong to the download; 1013-1017 to the install.
void ConsoleRun::OnCode(int code, platform::LParam l) {
  if (finished_) return;
  if (code <= 1006 || code == 1018 || code == 1021) {
    OnCheckCode(code);
  } else if (code <= 1011 || code == 1019) {
    OnDownloadCode(code, l);
  } else {
    OnInstallCode(code, l);
  }
}

void ConsoleRun::OnCheckCode(int code) {
  switch (code) {
    case 1002:
      return Finish(kCheckFailed, "the release description could not be fetched");
    case 1004:
      return progress_.Note("the change log could not be fetched");
    case 1005:
      return ShowChangeLog();
    case 1006:
      if (stop_requested_) return Finish(kStopped, "stopped");
      phase_ = Phase::kDownload;
      engine_->StartDownload();
      return;
    case 1018:
      return Finish(kNoRelease, "no release for this list key");
    case 1021:
      return Finish(kSwitchedOff, "updating is switched off");
  }
}

void ConsoleRun::OnDownloadCode(int code, platform::LParam l) {
  switch (code) {
    case 1007:
      return Finish(kNothingToUpdate, "nothing to update");
    case 1009:
      return progress_.StartFiles(*reinterpret_cast<const int32_t*>(l));
    case 1010:
      return progress_.File(reinterpret_cast<const char*>(l));
    case 1008:
      progress_.EndFiles();
      return OnDownloaded();
    case 1011:
      progress_.EndFiles();
      // A requested stop ends with 1019 from StopDownload, right after.
      if (!stop_requested_) Finish(kDownloadFailed, "a file could not be downloaded");
      return;
    case 1019:
      return Finish(kStopped, "the download was stopped; the files fetched so far are kept");
  }
}

void ConsoleRun::OnDownloaded() {
  if (stop_requested_) return;  // 1019 follows
  bool install = options_.yes;
  if (!install && ask_) {
    out_ << "download complete. install now? [y/N] " << std::flush;
    std::string answer;
    prompting_ = true;
    std::getline(std::cin, answer);
    prompting_ = false;
    install = answer == "y" || answer == "Y" || answer == "yes";
  }
  if (!install) return Finish(kNotInstalled, "downloaded, not installed");
  phase_ = Phase::kInstall;
  progress_.Note("installing");
  engine_->StartInstall();
}

void ConsoleRun::OnInstallCode(int code, platform::LParam l) {
  switch (code) {
    case 1013:
      return progress_.Note("closing the host's programs");
    case 1017:
      return progress_.Note("copying files");
    case 1014:
      return progress_.Note("deleting retired files");
    case 1015:
      return progress_.Note("starting the host's programs");
    case 1016:
      if (l == 1) return Finish(kRolledBack, "the install failed and was rolled back");
      return Finish(kUpdated, "updated to " + ToUtf8(engine_->GetListValue()));
  }
}

void ConsoleRun::OnInterrupt() {
  if (finished_ || stop_requested_) return;
  if (phase_ == Phase::kInstall) {
    progress_.Note("the install cannot be stopped; it ends by itself");
    return;
  }
  stop_requested_ = true;
  if (phase_ == Phase::kCheck) return Finish(kStopped, "stopped");
  progress_.EndFiles();
  progress_.Note("stopping the download");
  // Waits for the download thread while this loop keeps serving its codes.
  engine_->StopDownload();
}

void ConsoleRun::ShowChangeLog() {
  if (options_.quiet) return;
  std::string log;
  if (!platform::ReadWholeFile(engine_->GetTempDir() + "log.dat", log)) return;
  if (log.rfind("\xEF\xBB\xBF", 0) == 0) {
    log.erase(0, 3);  // UTF-8 already
  } else {
    log = ToUtf8(log);
  }
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  progress_.Note("changes:\n" + Printable(log));
}

void ConsoleRun::TickSpeed() {
  auto now = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration<double>(now - last_tick_).count();
  if (elapsed < 1.0 || !engine_) return;
  last_tick_ = now;
  int32_t bytes = engine_->TakeReceivedBytes();
  if (phase_ == Phase::kDownload) progress_.Speed(bytes / elapsed);
}

void ConsoleRun::Finish(Outcome outcome, const std::string& message) {
  finished_ = true;
  outcome_ = outcome;
  progress_.EndFiles();
  bool failure = outcome == kCheckFailed || outcome == kDownloadFailed || outcome == kRolledBack;
  if (failure) {
    err_ << "kestrel-update: " << message << "\n" << std::flush;
  } else {
    progress_.Note(message);
  }
}

}  // namespace kestrel::console
