/*
 * Runs one update from start to exit status by driving TUpdate through a message loop. Run starts
 * either a recovery or a check; the engine's codes then arrive through Handle and OnCode, whose
 * handlers start the download and the install in turn. phase_ records how far the run has come and
 * decides what Ctrl-C does. Finish sets finished_ and the outcome, which ends Run's loop and makes
 * OnCode drop later codes.
 */
#include "app/console_run.h"

#include "app/console_text.h"
#include "app/fault_env.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/Crypt.h"
#include "support/text_decode.h"

namespace kestrel::console {

namespace {

// Our own message for Ctrl-C, posted by the watcher thread.
constexpr platform::MsgId kMsgInterrupt = platform::kWmUser + 200;

// The change log comes from the server and goes to a terminal: control
// characters (escape sequences among them, C1 controls included) could
// rewrite the screen or the terminal's settings, so they are shown as '?'.
std::string Printable(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // C1 controls are the two bytes C2 80 to C2 9F in UTF-8, and the pair becomes one '?'. The
    // sign at C2 A9 passes, since A9 is not below A0.
    bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    if (c1) {
      ++i;
      out += '?';
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      // A carriage return is dropped without a mark, so lines ending in CR LF print as plain
      // lines. An escape byte before "[2J" shows as "?[2J".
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
  const std::string url = ReadIniString(options_.settings8, "app", "web", "");
  // A missing address is not fatal yet when UpdateTemp exists: an unfinished install may be
  // waiting there, and finishing it needs no server address. The address is tested again below
  // once that case is ruled out.
  if (url.empty() && !platform::DirectoryExists(options_.base_dir8 + "UpdateTemp")) {
    Finish(kCheckFailed,
           "no server address in " + PrintedPath(options_.settings8) + " ([app] web)");
    return outcome_;
  }
  engine_ = new TUpdate(loop_, options_.base_dir8);
  ApplyFaultFromEnvironment(*engine_);
  // Comes before both recovery and check, so neither starts without the folder lock. Prepare has
  // already called Finish when it returns false.
  if (!Prepare()) return outcome_;
  last_tick_ = std::chrono::steady_clock::now();
  if (engine_->HasUnfinishedInstall()) {
    // Finished before any check: the host folder is half-installed.
    recovering_ = true;
    phase_ = Phase::kInstall;
    progress_.Note("finishing an install that an earlier run left unfinished");
    engine_->StartRecovery();
  } else if (url.empty()) {
    Finish(kCheckFailed,
           "no server address in " + PrintedPath(options_.settings8) + " ([app] web)");
    return outcome_;
  } else {
    engine_->SetServerUrl(url);
    engine_->SetListKey(options_.list_key8);
    progress_.Note("checking for an update");
    engine_->StartCheck();
  }
  while (!finished_) {
    // Called again and again rather than once, so that TickSpeed gets its turn between waits.
    loop_->RunUntil([this] { return finished_; }, 250);
    TickSpeed();
  }
  return outcome_;
}

// The temporary folder must be ours, and no other run may be at work in
// this host folder; either way nothing has been touched when it says no.
bool ConsoleRun::Prepare() {
  const std::string temp = engine_->GetTempDir();
  if (!platform::IsPrivateDirectory(temp)) {
    // The temporary path ends in a separator, which is cut off for the message.
    Finish(kCheckFailed, "the temporary folder " + PrintedPath(temp.substr(0, temp.size() - 1)) +
                             " is not this user's own (another user's, or a link); "
                             "nothing was changed");
    return false;
  }
  if (!engine_->LockHostFolder(kHostLockWaitMs)) {
    Finish(kBusy, "another update is running in this folder");
    return false;
  }
  return true;
}

std::string ConsoleRun::WithProblem(const std::string& message) const {
  // Works before the engine exists too; the message then stands alone.
  const std::string problem = engine_ ? engine_->GetProblem() : std::string();
  return problem.empty() ? message : message + ": " + problem;
}

void ConsoleRun::Interrupt() {
  // The main thread sits in the question's read, where no message reaches
  // it; nothing is in progress then, so the run ends here.
  if (prompting_) platform::ExitAtOnce(kNotInstalled, "\nnot installed\n");
  // Outside the question, the run's state is left alone here: the posted message brings the
  // request to OnInterrupt on the loop's thread.
  if (loop_) loop_->Post(kMsgInterrupt, 0, 0);
}

platform::MsgResult ConsoleRun::Handle(platform::MsgId msg, platform::WParam w,
                                       platform::LParam l) {
  if (msg == WM_UPDATE_NOTIFY) OnCode(NotifyCodeOf(w), l);
  if (msg == kMsgInterrupt) OnInterrupt();
  return 0;
}

void ConsoleRun::OnCode(NotifyCode code, platform::LParam l) {
  // The first outcome stands: codes that arrive after Finish are ignored.
  if (finished_) return;
  switch (PhaseOf(code)) {
    case NotifyPhase::kCheck:
      return OnCheckCode(code);
    case NotifyPhase::kDownload:
      return OnDownloadCode(code, l);
    case NotifyPhase::kInstall:
      return OnInstallCode(code, l);
    case NotifyPhase::kNone:
      return;
  }
}

void ConsoleRun::OnCheckCode(NotifyCode code) {
  switch (code) {
    // Under a release key the engine says why it refused what it fetched.
    case NotifyCode::kDescriptionFailed:
      if (!engine_->GetRefusal().empty())
        return Finish(kCheckFailed,
                      "the release was refused: " + PrintedText(engine_->GetRefusal()));
      return Finish(kCheckFailed, WithProblem("the release description could not be fetched"));
    case NotifyCode::kChangeLogFailed:
      // A change log that is refused or not fetched is only noted, and the run goes on; a failed
      // description above ends it.
      if (!engine_->GetRefusal().empty())
        return progress_.Note("the change log was refused: " + PrintedText(engine_->GetRefusal()));
      return progress_.Note(WithProblem("the change log could not be fetched"));
    case NotifyCode::kChangeLogFetched:
      return ShowChangeLog();
    case NotifyCode::kCheckOver:
      if (stop_requested_) return Finish(kStopped, "stopped");
      // Set before the engine starts, so that a Ctrl-C handled from now on stops the download
      // instead of ending the run at once.
      phase_ = Phase::kDownload;
      engine_->StartDownload();
      return;
    case NotifyCode::kNoRelease:
      return Finish(kNoRelease, "no release for this list key");
    case NotifyCode::kUpdatingOff:
      return Finish(kSwitchedOff, "updating is switched off");
    default:  // kDescriptionFetched: nothing to show
      return;
  }
}

void ConsoleRun::OnDownloadCode(NotifyCode code, platform::LParam l) {
  switch (code) {
    case NotifyCode::kNothingToUpdate:
      return Finish(kNothingToUpdate, "nothing to update");
    case NotifyCode::kDownloadStarts:
      return progress_.StartFiles(FileCountOf(l));
    case NotifyCode::kFileStarts:
      return progress_.File(FileNameOf(l));
    case NotifyCode::kDownloadComplete:
      // Completes the progress line first, so that the question starts on a line of its own.
      progress_.EndFiles();
      return OnDownloaded();
    case NotifyCode::kDownloadFailed:
      progress_.EndFiles();
      // A requested stop ends with kDownloadStopped, right after.
      if (!stop_requested_) Finish(kDownloadFailed, WithProblem("a file could not be downloaded"));
      return;
    case NotifyCode::kDownloadStopped:
      return Finish(kStopped, "the download was stopped; the files fetched so far are kept");
    default:
      return;
  }
}

void ConsoleRun::OnDownloaded() {
  if (stop_requested_) return;  // kDownloadStopped follows
  // --yes skips the question. Without it and without someone to ask, install stays false and the
  // run ends with kNotInstalled.
  bool install = options_.yes;
  if (!install && ask_) {
    out_ << "download complete. install now? [y/N] " << std::flush;
    std::string answer;
    // Set around the read alone: while it is true, Interrupt ends the process directly instead of
    // posting a message.
    prompting_ = true;
    std::getline(std::cin, answer);
    prompting_ = false;
    // Anything but these three exact answers declines, "Yes" included. End of input with nothing
    // typed leaves the answer empty and declines as well.
    install = answer == "y" || answer == "Y" || answer == "yes";
  }
  if (!install) return Finish(kNotInstalled, "downloaded, not installed");
  // From here on OnInterrupt refuses to stop the run.
  phase_ = Phase::kInstall;
  progress_.Note("installing");
  engine_->StartInstall();
}

void ConsoleRun::OnInstallCode(NotifyCode code, platform::LParam l) {
  switch (code) {
    case NotifyCode::kClosingPrograms:
      return progress_.Note("closing the host's programs");
    case NotifyCode::kCopyingFiles:
      return progress_.Note("copying files");
    case NotifyCode::kDeletingFiles:
      return progress_.Note("deleting retired files");
    case NotifyCode::kStartingPrograms:
      return progress_.Note("starting the host's programs");
    case NotifyCode::kInstallOver:
      // A recovery ends with the same code as a normal install, so recovering_ picks the wording.
      // The outcome is final either way: no check for a newer release follows in this run.
      if (recovering_) {
        if (NotInstalledOf(l)) {
          return Finish(kRolledBack,
                        WithProblem("an unfinished install was rolled back; the host folder "
                                    "holds its old files"));
        }
        return Finish(kUpdated, "an unfinished install was completed: updated to " +
                                    PrintedText(engine_->GetListValue()));
      }
      if (NotInstalledOf(l))
        return Finish(kRolledBack, WithProblem("the install failed and was rolled back"));
      return Finish(kUpdated, "updated to " + PrintedText(engine_->GetListValue()));
    default:
      return;
  }
}

void ConsoleRun::OnInterrupt() {
  // A second Ctrl-C changes nothing while the first is being served.
  if (finished_ || stop_requested_) return;
  if (phase_ == Phase::kInstall) {
    progress_.Note("the install cannot be stopped; it ends by itself");
    return;
  }
  // Must be set before StopDownload, because codes are served while that call waits:
  // OnDownloadCode and OnDownloaded read it to leave the ending to kDownloadStopped.
  stop_requested_ = true;
  if (phase_ == Phase::kCheck) return Finish(kStopped, "stopped");
  // Keeps the progress line on the screen; the note that follows would otherwise erase it.
  progress_.EndFiles();
  progress_.Note("stopping the download");
  // Waits for the download thread while this loop keeps serving its codes.
  engine_->StopDownload();
}

void ConsoleRun::ShowChangeLog() {
  if (options_.quiet) return;
  std::string bytes;
  // An unreadable change log is passed over in silence, as the update does not depend on it.
  if (!platform::ReadWholeFile(engine_->GetTempDir() + "log.dat", bytes)) return;
  // Decoded as the window's memo loads it; blank lines at the end are dropped.
  std::vector<std::string> lines = DecodeTextLines(bytes);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string log;
  // The newline goes between lines and not after the last, since Note adds the final one.
  for (size_t i = 0; i < lines.size(); ++i) log += (i > 0 ? "\n" : "") + lines[i];
  progress_.Note("changes:\n" + Printable(log));
}

void ConsoleRun::TickSpeed() {
  auto now = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration<double>(now - last_tick_).count();
  // Returning without moving last_tick_ lets the time add up over several short waits until a full
  // second has passed.
  if (elapsed < 1.0 || !engine_) return;
  last_tick_ = now;
  int32_t bytes = engine_->TakeReceivedBytes();
  // Divides by the time really elapsed: 512000 bytes in 1.25 seconds give 409600 per second, shown
  // as "400.0 KB/s". In other phases the count is taken but not shown.
  if (phase_ == Phase::kDownload) progress_.Speed(bytes / elapsed);
}

void ConsoleRun::Finish(Outcome outcome, const std::string& message) {
  finished_ = true;
  outcome_ = outcome;
  // Completes an open progress line before the message; it does nothing when the download handlers
  // have already done so.
  progress_.EndFiles();
  bool failure = outcome == kCheckFailed || outcome == kDownloadFailed || outcome == kRolledBack ||
                 outcome == kBusy;
  // Failures go to the error stream and appear even with --quiet. The other outcomes go through
  // Note, which --quiet silences, so the exit status alone tells them apart then.
  if (failure) {
    err_ << "kestrel-update: " << message << "\n" << std::flush;
  } else {
    progress_.Note(message);
  }
}

}  // namespace kestrel::console
