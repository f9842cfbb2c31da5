/*
 * Carries out the install's file operations behind one replaceable interface. FileService forwards
 * to the platform layer, while FaultyFileService counts the calls of each kind, can fail a chosen
 * one and mimics files held in use, handing what it lets through to inner_. Its operations ask
 * Pass first, so a call is counted even when a held path then refuses it. ParseFileOpCall reads a
 * text such as "rename:3" into the operation and number that FailNth takes.
 */
#include "update/file_service.h"

#include <algorithm>
#include <charconv>

namespace kestrel {

bool FileService::Rename(std::string_view from, std::string_view to) {
  return platform::RenameFile(from, to);
}
bool FileService::HardLink(std::string_view existing, std::string_view link) {
  return platform::HardLinkFile(existing, link);
}
bool FileService::Copy(std::string_view from, std::string_view to) {
  return platform::CopyRegularFile(from, to);
}
bool FileService::RemoveFile(std::string_view path) { return platform::RemoveFile(path); }
bool FileService::RemoveTree(std::string_view path) { return platform::RemoveTree(path); }
bool FileService::CreateFolders(std::string_view path) { return platform::ForceDirectories(path); }
bool FileService::RemoveFolder(std::string_view path) {
  return platform::RemoveEmptyDirectory(path);
}
bool FileService::SetMode(std::string_view path, uint32_t mode) {
  return platform::SetFileMode(path, mode);
}
bool FileService::SetOwner(std::string_view path, const platform::FileOwner& owner) {
  return platform::SetFileOwner(path, owner);
}
bool FileService::FlushFile(std::string_view path) { return platform::FlushFile(path); }
bool FileService::FlushFolder(std::string_view path) { return platform::FlushDirectory(path); }
bool FileService::FlushFileSystem(std::string_view path) { return platform::FlushFileSystem(path); }
bool FileService::WriteFile(std::string_view path, std::string_view content) {
  return platform::WriteWholeFile(path, content);
}
// False can still leave some or all of the content in the file, because the write comes before the
// flush.
bool FileService::Append(std::string_view path, std::string_view content) {
  platform::File file;
  return file.Open(path, platform::File::Mode::kAppend) &&
         file.Write(content.data(), content.size()) && file.Flush();
}

// Built on the first call and kept until the process exits, so a pointer to it, such as TUpdate's
// Files, stays valid.
FileService& DefaultFileService() {
  static FileService service;
  return service;
}

void FaultyFileService::FailNth(FileOp op, int nth) {
  // Counts from now: after 5 calls, nth 2 stores 7, so the second call from here fails. Zero or
  // less stores 0, which no call matches, because Pass increments the count before comparing.
  fail_at_[Index(op)] = nth > 0 ? calls_[Index(op)] + nth : 0;
  hooks_[Index(op)] = nullptr;
}

void FaultyFileService::OnNth(FileOp op, int nth, std::function<void()> hook) {
  // FailNth clears the hook of this operation, so the new hook must be stored after it.
  FailNth(op, nth);
  hooks_[Index(op)] = std::move(hook);
}

bool FaultyFileService::Pass(FileOp op) {
  const int call = ++calls_[Index(op)];
  if (call != fail_at_[Index(op)]) return true;
  // Runs before the error is set, so file calls made inside the hook cannot replace the error the
  // caller will see.
  if (hooks_[Index(op)]) hooks_[Index(op)]();
  platform::SetLastErrorToIoError();
  return false;
}

void FaultyFileService::HoldInUse(std::string_view path) {
  if (!Held(path)) held_.emplace_back(path);
}

bool FaultyFileService::Held(std::string_view path) const {
  return std::find(held_.begin(), held_.end(), path) != held_.end();
}

bool FaultyFileService::HoldsUnder(std::string_view folder) const {
  std::string prefix(folder);
  // The closing backslash stops folder "C:\app" from matching a held file "C:\app2\x.dll".
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  return std::any_of(held_.begin(), held_.end(),
                     [&](const std::string& held) { return held.rfind(prefix, 0) == 0; });
}

// As a recursive delete on Windows ends: every file it could remove is
// gone, the held ones and their folders stay.
bool FaultyFileService::RemoveAllButHeld(std::string_view folder) {
  std::string prefix(folder);
  if (prefix.back() != '\\') prefix += '\\';
  std::vector<std::string> files;
  platform::ListFilesUnder(prefix, files);
  for (const std::string& relative : files) {
    if (!Held(prefix + relative)) inner_.RemoveFile(prefix + relative);
  }
  // RemoveTree comes here only when a held file lies under the folder, so the tree cannot be
  // wholly gone, whatever the single removals returned.
  return false;
}

bool FaultyFileService::Rename(std::string_view from, std::string_view to) {
  // A held file may itself be renamed, since `from` is only tested for held files beneath it.
  // Refused are replacing a held file and moving a folder that contains one.
  if (!Pass(FileOp::kRename) || Held(to) || HoldsUnder(from)) return false;
  if (!inner_.Rename(from, to)) return false;
  for (std::string& held : held_) {
    // The hold follows the file to its new name, so removing the renamed copy is refused too.
    if (held == from) held = std::string(to);
  }
  return true;
}
bool FaultyFileService::HardLink(std::string_view existing, std::string_view link) {
  if (!Pass(FileOp::kHardLink) || !inner_.HardLink(existing, link)) return false;
  // Both names now lead to the same file, so the hold must cover the new one as well.
  if (Held(existing)) HoldInUse(link);
  return true;
}
bool FaultyFileService::Copy(std::string_view from, std::string_view to) {
  return Pass(FileOp::kCopy) && !Held(to) && inner_.Copy(from, to);
}
bool FaultyFileService::RemoveFile(std::string_view path) {
  return Pass(FileOp::kRemoveFile) && !Held(path) && inner_.RemoveFile(path);
}
bool FaultyFileService::RemoveTree(std::string_view path) {
  if (!Pass(FileOp::kRemoveTree) || Held(path)) return false;
  return HoldsUnder(path) ? RemoveAllButHeld(path) : inner_.RemoveTree(path);
}
bool FaultyFileService::CreateFolders(std::string_view path) {
  return Pass(FileOp::kCreateFolders) && inner_.CreateFolders(path);
}
bool FaultyFileService::RemoveFolder(std::string_view path) {
  return Pass(FileOp::kRemoveFolder) && inner_.RemoveFolder(path);
}
bool FaultyFileService::SetMode(std::string_view path, uint32_t mode) {
  return Pass(FileOp::kSetMode) && inner_.SetMode(path, mode);
}
bool FaultyFileService::SetOwner(std::string_view path, const platform::FileOwner& owner) {
  return Pass(FileOp::kSetOwner) && inner_.SetOwner(path, owner);
}
bool FaultyFileService::FlushFile(std::string_view path) {
  return Pass(FileOp::kFlushFile) && inner_.FlushFile(path);
}
bool FaultyFileService::FlushFolder(std::string_view path) {
  return Pass(FileOp::kFlushFolder) && inner_.FlushFolder(path);
}
bool FaultyFileService::FlushFileSystem(std::string_view path) {
  return Pass(FileOp::kFlushFileSystem) && inner_.FlushFileSystem(path);
}
bool FaultyFileService::WriteFile(std::string_view path, std::string_view content) {
  return Pass(FileOp::kWriteFile) && !Held(path) && inner_.WriteFile(path, content);
}
bool FaultyFileService::Append(std::string_view path, std::string_view content) {
  return Pass(FileOp::kAppend) && !Held(path) && inner_.Append(path, content);
}

bool ParseFileOpCall(std::string_view text, FileOp& op, int& nth) {
  static constexpr std::pair<std::string_view, FileOp> kNames[] = {
      {"rename", FileOp::kRename},
      {"link", FileOp::kHardLink},
      {"copy", FileOp::kCopy},
      {"remove", FileOp::kRemoveFile},
      {"tree", FileOp::kRemoveTree},
      {"mkdir", FileOp::kCreateFolders},
      {"rmdir", FileOp::kRemoveFolder},
      {"mode", FileOp::kSetMode},
      {"owner", FileOp::kSetOwner},
      {"flush", FileOp::kFlushFile},
      {"flushdir", FileOp::kFlushFolder},
      {"syncfs", FileOp::kFlushFileSystem},
      {"write", FileOp::kWriteFile},
      {"append", FileOp::kAppend},
  };
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = text.substr(0, colon);
  const std::string_view number = text.substr(colon + 1);
  // from_chars refuses an empty number or one too large for int; comparing `end` refuses trailing
  // text. For "copy:3x" nth is already 3 when false is returned, so callers may use op and nth
  // only after true.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), nth);
  if (ec != std::errc() || end != number.data() + number.size() || nth <= 0) return false;
  for (const auto& [n, o] : kNames) {
    if (n == name) {
      op = o;
      return true;
    }
  }
  return false;
}

}  // namespace kestrel
