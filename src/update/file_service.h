// The file operations through which the install changes the disk, as one
// replaceable service: the install and its journal call nothing else to
// write, rename or remove. Reading (existence, digests) goes straight to
// the platform.
//
// FaultyFileService wraps another service and fails (or runs a hook
// instead of) the Nth call of a chosen operation, so that every rollback
// and recovery path can be driven on any machine, without permission
// tricks; it also holds files "in use" as Windows holds a running
// program's, for the rules about files that cannot be removed.
// Thread-safety: a service is used by one install at a time; the default
// service keeps no state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace kestrel {

enum class FileOp {
  kRename,
  kHardLink,
  kCopy,
  kRemoveFile,
  kRemoveTree,
  kCreateFolders,
  kRemoveFolder,
  kSetMode,
  kSetOwner,
  kFlushFile,
  kFlushFolder,
  kFlushFileSystem,
  kWriteFile,
  kAppend,
  kCount
};

// Paths are the system's 8-bit form. Each call returns true on success.
class FileService {
 public:
  virtual ~FileService() = default;
  virtual bool Rename(std::string_view from, std::string_view to);
  virtual bool HardLink(std::string_view existing, std::string_view link);
  virtual bool Copy(std::string_view from, std::string_view to);
  virtual bool RemoveFile(std::string_view path);
  virtual bool RemoveTree(std::string_view path);
  virtual bool CreateFolders(std::string_view path);
  virtual bool RemoveFolder(std::string_view path);  // only an empty one
  virtual bool SetMode(std::string_view path, uint32_t mode);
  virtual bool SetOwner(std::string_view path, const platform::FileOwner& owner);
  virtual bool FlushFile(std::string_view path);
  virtual bool FlushFolder(std::string_view path);
  virtual bool FlushFileSystem(std::string_view path);
  // Creates or replaces `path` with `content` (not atomic by itself).
  virtual bool WriteFile(std::string_view path, std::string_view content);
  // Adds `content` at the end of an existing file and flushes it.
  virtual bool Append(std::string_view path, std::string_view content);
};

// The platform's file service, shared.
FileService& DefaultFileService();

class FaultyFileService : public FileService {
 public:
  explicit FaultyFileService(FileService& inner) : inner_(inner) {}

  // The `nth` call (from 1, counted from now) of `op` fails without
  // reaching the inner service, leaving the OS's input/output error as the
  // last error (so a message reads as after a real failure); 0 clears it.
  void FailNth(FileOp op, int nth);
  // Runs `hook` in place of the `nth` call of `op` (for example to end the
  // process there); the call then fails if the hook returns.
  void OnNth(FileOp op, int nth, std::function<void()> hook);
  // Calls of `op` so far.
  int Calls(FileOp op) const { return calls_[Index(op)]; }
  // Holds the file at `path` as a running program's is held on Windows:
  // it cannot be removed (RemoveFile fails, RemoveTree over it removes
  // everything else and fails) nor replaced (Rename, Copy, WriteFile or
  // Append onto it fail), but it can be renamed, and the hold follows it
  // to its new name and to every hard link made of it. A folder that holds
  // such a file cannot be renamed. EndUse drops every hold, as the
  // program's end does.
  void HoldInUse(std::string_view path);
  void EndUse() { held_.clear(); }

  bool Rename(std::string_view from, std::string_view to) override;
  bool HardLink(std::string_view existing, std::string_view link) override;
  bool Copy(std::string_view from, std::string_view to) override;
  bool RemoveFile(std::string_view path) override;
  bool RemoveTree(std::string_view path) override;
  bool CreateFolders(std::string_view path) override;
  bool RemoveFolder(std::string_view path) override;
  bool SetMode(std::string_view path, uint32_t mode) override;
  bool SetOwner(std::string_view path, const platform::FileOwner& owner) override;
  bool FlushFile(std::string_view path) override;
  bool FlushFolder(std::string_view path) override;
  bool FlushFileSystem(std::string_view path) override;
  bool WriteFile(std::string_view path, std::string_view content) override;
  bool Append(std::string_view path, std::string_view content) override;

 private:
  static size_t Index(FileOp op) { return static_cast<size_t>(op); }
  // False when this call is the one to fail.
  bool Pass(FileOp op);
  bool Held(std::string_view path) const;
  bool HoldsUnder(std::string_view folder) const;  // a held file below it
  bool RemoveAllButHeld(std::string_view folder);

  FileService& inner_;
  std::array<int, static_cast<size_t>(FileOp::kCount)> calls_{};
  std::array<int, static_cast<size_t>(FileOp::kCount)> fail_at_{};
  std::array<std::function<void()>, static_cast<size_t>(FileOp::kCount)> hooks_{};
  std::vector<std::string> held_;
};

// Parses "OP:N" (OP one of rename, link, copy, remove, tree, mkdir, rmdir,
// mode, owner, flush, flushdir, syncfs, write, append). False when it is
// not such a text.
bool ParseFileOpCall(std::string_view text, FileOp& op, int& nth);

}  // namespace kestrel
