// TSerLog: the run log. Setting its path prepares the log's place: the
// folder is created when missing and a log left by an earlier run is
// deleted. Nothing in this system writes an entry.
// Thread-safety: the main thread only.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace kestrel {

class TSerLog {
 public:
  TSerLog();
  ~TSerLog();
  TSerLog(const TSerLog&) = delete;
  TSerLog& operator=(const TSerLog&) = delete;

  // `path`: 8-bit, code page 936, backslashes between folders.
  void SetFileName(const std::string& path);
  const std::string& FileName() const { return path_; }

 private:
  std::unique_ptr<platform::File> file_;  // no operation opens the log file
  std::mutex lock_;
  std::string path_;
  char buffer_[3072];
  bool FreshStart = true;
};

extern TSerLog* RunLog;

}  // namespace kestrel
