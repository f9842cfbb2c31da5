/*
 * Creates a uniquely named folder, resolves relative names against it by plain concatenation, and
 * deletes the whole tree on destruction. File contents pass through in binary mode, so bytes are
 * neither translated nor cut at a zero.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

namespace kestrel::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/kestrel-test-XXXXXX";
  // mkdtemp fills in the X characters in place, so the template must be a writable array.
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  native_ = std::string(tmpl) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(native_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so links are skipped to leave their targets alone. It runs before the
    // iterator advances, so a folder is opened only after its mode is restored.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(native_.c_str(), 0755);
  std::filesystem::remove_all(native_, ec);
}

std::string TempDir::Path8() const {
  std::string path8;
  platform::FromNativePath(native_, path8);
  return path8;
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  std::string path = native_ + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteNative(path, content);
  return path;
}

std::string TempDir::Read(const std::string& relative) const {
  return ReadNative(native_ + relative);
}

bool TempDir::Exists(const std::string& relative) const {
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(native_ + relative));
}

std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteNative(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace kestrel::testing
