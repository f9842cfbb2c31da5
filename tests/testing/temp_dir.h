// A fresh folder under /tmp for one test, removed with its contents at the
// end. Path() is the native form with a trailing '/'; Path8() the system's
// 8-bit form with a trailing backslash.
#pragma once

#include <string>

namespace kestrel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return native_; }
  std::string Path8() const;
  // Writes `content` to Path() + relative (native, '/' separated), creating
  // folders as needed; returns the native path.
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string native_;
};

// Reads a whole native file; "" when missing.
std::string ReadNative(const std::string& path);
void WriteNative(const std::string& path, const std::string& content);

}  // namespace kestrel::testing
