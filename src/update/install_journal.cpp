/*
 * Turns an install plan and its progress into lines of text, and reads that text back so that a
 * later run can tell how far the install got. FormatPlan and ParseJournal mirror each other for
 * the plan, FormatStep and ApplyStepLine for the steps, so a change to one side needs the same
 * change in the other. A damaged plan makes the whole journal unusable, while a damaged step line
 * merely leaves its step undone. InstallJournal needs a successful Create or Load before its plan
 * and state describe the file; each Record then extends both.
 */
#include "update/install_journal.h"

#include <charconv>

#include "platform/files.h"
#include "support/path_check.h"

namespace kestrel {

namespace {

// The first line must equal this text exactly, number included, so changing it makes journals
// already on disk unreadable.
constexpr std::string_view kMagic = "KESTREL-INSTALL-JOURNAL 1";
constexpr std::string_view kPlanEnd = "plan-end";

// These names are the on-disk form of the steps. After a rename, a journal written earlier would
// read as if that step had not been done.
constexpr std::pair<JournalStep, std::string_view> kStepNames[] = {
    {JournalStep::kBackedUp, "backed-up"},     {JournalStep::kPlaced, "placed"},
    {JournalStep::kDeleted, "deleted"},        {JournalStep::kRunsetStarted, "runset-entry"},
    {JournalStep::kRunStarted, "run-started"}, {JournalStep::kVersioned, "versioned"},
    {JournalStep::kExtrasWritten, "extras"},   {JournalStep::kRollingBack, "rolling-back"},
    {JournalStep::kRolledBack, "rolled-back"}, {JournalStep::kRestarted, "restarted"},
};

// Keeps free text clear of the spaces and line breaks that delimit the format: "A" and a line
// break become "410a". The unsigned type keeps bytes above 127 from giving a negative index.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool Unhex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // from_chars stops without an error at the first character that is no digit, so "4g" is caught
    // only by the end check.
    if (ec != std::errc() || end != hex.data() + i + 2) return false;
    out += static_cast<char>(value);
  }
  return true;
}

// Splits "word rest" at the first space.
std::string_view Word(std::string_view& line) {
  const size_t space = line.find(' ');
  std::string_view word = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return word;
}

bool SafePath(std::string_view path, std::string& out) {
  if (!IsSafeRelativePath(path)) return false;
  out = path;
  return true;
}

// The path comes last and takes the whole rest, so it may contain spaces: "10 - bin\a b.exe" gives
// HadOld true, Executable false, an empty digest and the path "bin\a b.exe".
bool ParsePlace(std::string_view rest, InstallPlan& plan) {
  PlannedFile file;
  const std::string_view flags = Word(rest);
  const std::string_view digest = Word(rest);
  if (flags.size() != 2 || digest.empty()) return false;
  file.HadOld = flags[0] == '1';
  file.Executable = flags[1] == '1';
  file.Digest = digest == "-" ? std::string() : std::string(digest);
  if (!SafePath(rest, file.Path)) return false;
  plan.Place.push_back(std::move(file));
  return true;
}

bool ParsePlanLine(std::string_view line, InstallPlan& plan) {
  const std::string_view kind = Word(line);
  std::string path;
  if (kind == "release") return Unhex(line, plan.Release);
  if (kind == "verfile") return line.empty() || SafePath(line, plan.VersionFile);
  if (kind == "place") return ParsePlace(line, plan);
  if (kind == "extra") {
    InstallExtraFile extra;
    // The order matters: Word takes the hex off the line, which leaves the path for SafePath.
    // Empty content is written as two spaces in a row and reads back as an empty word.
    if (!Unhex(Word(line), extra.Content) || !SafePath(line, extra.Path)) return false;
    plan.Extras.push_back(std::move(extra));
    return true;
  }
  std::vector<std::string>* list = kind == "clear"    ? &plan.Clear
                                   : kind == "folder" ? &plan.Folders
                                   : kind == "delete" ? &plan.Delete
                                   : kind == "runset" ? &plan.Runset
                                   : kind == "run"    ? &plan.Run
                                                      : nullptr;
  if (list == nullptr || !SafePath(line, path)) return false;
  list->push_back(std::move(path));
  return true;
}

// Unknown or damaged step lines are passed over: a step counts as done
// only when its line says so in full.
void ApplyStepLine(std::string_view line, JournalState& state) {
  // The empty line that precedes each record ends here, since its first word is empty.
  if (Word(line) != "step") return;
  const std::string_view name = Word(line);
  for (const auto& [step, text] : kStepNames) {
    if (text != name) continue;
    size_t index = 0;
    if (step == JournalStep::kRunsetStarted) {
      auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), index);
      if (ec != std::errc() || end != line.data() + line.size()) return;
    }
    switch (step) {
      case JournalStep::kBackedUp:
        state.BackedUp = true;
        break;
      case JournalStep::kPlaced:
        state.Placed = true;
        break;
      case JournalStep::kDeleted:
        state.Deleted = true;
        break;
      case JournalStep::kRunsetStarted:
        // The index counts from 0 and the state holds a count, so index 2 gives 3. The maximum
        // keeps a repeated or lower entry from reducing it.
        state.RunsetStarted = std::max(state.RunsetStarted, index + 1);
        break;
      case JournalStep::kRunStarted:
        state.RunStarted = true;
        break;
      case JournalStep::kVersioned:
        state.Versioned = true;
        break;
      case JournalStep::kExtrasWritten:
        state.ExtrasWritten = true;
        break;
      case JournalStep::kRollingBack:
        state.RollingBack = true;
        break;
      case JournalStep::kRolledBack:
        state.RolledBack = true;
        break;
      case JournalStep::kRestarted:
        state.Restarted = true;
        break;
    }
  }
}

}  // namespace

std::string FormatPlan(const InstallPlan& plan) {
  std::string text = std::string(kMagic) + "\n";
  text += "release " + Hex(plan.Release) + "\n";
  text += "verfile " + plan.VersionFile + "\n";
  for (const PlannedFile& f : plan.Place) {
    text += std::string("place ") + (f.HadOld ? '1' : '0') + (f.Executable ? '1' : '0') + " " +
            (f.Digest.empty() ? "-" : f.Digest) + " " + f.Path + "\n";
  }
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"clear", &plan.Clear},
      {"folder", &plan.Folders},
      {"delete", &plan.Delete},
      {"runset", &plan.Runset},
      {"run", &plan.Run}};
  for (const auto& [kind, list] : lists) {
    for (const std::string& path : *list) text += std::string(kind) + " " + path + "\n";
  }
  for (const InstallExtraFile& e : plan.Extras) {
    text += "extra " + Hex(e.Content) + " " + e.Path + "\n";
  }
  // The end mark proves that the plan is whole; ParseJournal refuses a text without it.
  return text + std::string(kPlanEnd) + "\n";
}

std::string FormatStep(JournalStep step, size_t index) {
  for (const auto& [s, name] : kStepNames) {
    if (s != step) continue;
    // Led by a line break of its own, so that a record torn by a crash
    // stays a line apart and never joins the next one.
    std::string line = "\nstep " + std::string(name);
    if (step == JournalStep::kRunsetStarted) {
      line += ' ';
      line += std::to_string(index);
    }
    line += '\n';
    return line;
  }
  return std::string();
}

// Both outputs are reset first and filled along the way, so after a false result they may hold
// part of a plan and must not be used.
bool ParseJournal(std::string_view text, InstallPlan& plan, JournalState& state) {
  plan = InstallPlan();
  state = JournalState();
  bool in_plan = true;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // a torn last line: not written
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != kMagic) return false;
      first = false;
    } else if (in_plan) {
      if (line == kPlanEnd) {
        in_plan = false;
      } else if (!ParsePlanLine(line, plan)) {
        return false;
      }
    } else {
      ApplyStepLine(line, state);
    }
  }
  // A complete plan with no steps after it is valid: nothing has been recorded as done yet.
  return !in_plan;
}

InstallJournal::InstallJournal(FileService& files, std::string temp_dir)
    : files_(files), temp_dir_(std::move(temp_dir)) {}

// Tells only that something has the journal's name; Load may still refuse it.
bool InstallJournal::Exists(const std::string& temp_dir) {
  return platform::PathExists(temp_dir + kJournalName);
}

bool InstallJournal::Create(const InstallPlan& plan) {
  const std::string temp = Path() + ".new";
  // The content is flushed before the rename, so that the final name does not come to stand for
  // data still unwritten, and the folder flush makes the rename itself last. The chain stops at
  // the first failure, which leaves that call's error to be read below.
  const bool ok = files_.WriteFile(temp, FormatPlan(plan)) && files_.FlushFile(temp) &&
                  files_.Rename(temp, Path()) && files_.FlushFolder(temp_dir_);
  if (!ok) {
    // Read before the clean-up, which may set an error of its own.
    create_error_ = platform::LastErrorText();
    create_disk_full_ = platform::LastErrorWasDiskFull();
    files_.RemoveFile(temp);
    return false;
  }
  plan_ = plan;
  state_ = JournalState();
  return true;
}

bool InstallJournal::Load() {
  std::string text;
  return platform::ReadWholeFile(Path(), text) && ParseJournal(text, plan_, state_);
}

// The file is written before the memory, so State() does not claim a step whose append failed.
bool InstallJournal::Record(JournalStep step, size_t index) {
  const std::string line = FormatStep(step, index);
  if (!files_.Append(Path(), line)) return false;
  // Drops the line breaks at both ends, as ApplyStepLine expects a bare line: 13 characters for
  // "placed" become the 11 of "step placed".
  ApplyStepLine(std::string_view(line).substr(1, line.size() - 2), state_);
  return true;
}

// Without the folder flush, a power loss could bring the journal back and make the next run
// recover an install that was already over.
bool InstallJournal::Remove() { return files_.RemoveFile(Path()) && files_.FlushFolder(temp_dir_); }

}  // namespace kestrel
