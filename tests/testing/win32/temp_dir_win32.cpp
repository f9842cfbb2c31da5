// TempDir on Windows: a fresh folder under the user's temporary folder,
// made and removed through the W functions, so that GBK names never pass
// through the ANSI code page. Path() is UTF-8 with a trailing backslash;
// relative names may use '/' as well.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace kestrel::testing {

namespace {

std::string Path8Of(const std::string& native) {
  std::string path8;
  if (!platform::FromNativePath(native, path8)) throw std::runtime_error("not code page 936");
  return path8;
}

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring dir = std::wstring(base) + L"kestrel-test-" +
                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount64() % 100000) + L"-" + std::to_wstring(attempt);
    if (!CreateDirectoryW(dir.c_str(), nullptr)) continue;
    int size = WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();
    native_ = utf8 + "\\";
    return;
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() { platform::RemoveTree(Path8()); }

std::string TempDir::Path8() const { return Path8Of(native_); }

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  std::string path = native_ + relative;
  platform::ForceDirectories(platform::ExtractFilePath(Path8Of(path)));
  WriteNative(path, content);
  return path;
}

std::string TempDir::Read(const std::string& relative) const {
  return ReadNative(native_ + relative);
}

bool TempDir::Exists(const std::string& relative) const {
  return platform::PathExists(Path8Of(native_ + relative));
}

std::string ReadNative(const std::string& path) {
  std::string content;
  platform::ReadWholeFile(Path8Of(path), content);
  return content;
}

void WriteNative(const std::string& path, const std::string& content) {
  platform::WriteWholeFile(Path8Of(path), content);
}

}  // namespace kestrel::testing
