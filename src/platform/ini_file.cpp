#include "platform/ini_file.h"

#include <charconv>
#include <climits>
#include <optional>

#include "platform/files.h"
#include "platform/ini_document.h"

namespace kestrel::platform {

struct TIniFile::Impl {
  explicit Impl(std::string content) : document(std::move(content)) {}
  IniDocument document;
};

namespace {

bool IsHexPrefix(std::string_view text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::optional<int> ParseInteger(std::string_view text) {
  int base = 10;
  if (IsHexPrefix(text)) {
    text.remove_prefix(2);
    base = 16;
    // from_chars would take a sign here; a sign after 0x is no number.
    if (text[0] == '-' || text[0] == '+') return std::nullopt;
  } else if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string LoadContent(const std::string& path8) {
  std::string content;
  if (!ReadWholeFile(path8, content)) content.clear();
  return content;
}

// A file the writer creates: the owner writes, everyone reads.
constexpr uint32_t kNewFileMode = 0644;

bool HasLineEnd(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// Names and values that the file could not give back as written.
bool Storable(std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineEnd(section) || HasLineEnd(key) || HasLineEnd(value)) return false;
  if (section.find(']') != section.npos || key.empty()) return false;
  return key.find('=') == key.npos && key[0] != ';' && key[0] != '[';
}

bool IsReadOnly(const std::string& path8) {
  uint32_t mode = 0;
  return FileExists(path8) && GetFileMode(path8, mode) && (mode & 0222) == 0;
}

// Writes beside the file and renames over it: the old content stays whole
// until the new one is complete. The temporary name is created afresh
// (never through a link someone left there) and given the file's mode.
bool ReplaceContent(const std::string& path8, const std::string& content) {
  const std::string temp = path8 + ".kestrel-new";
  uint32_t mode = kNewFileMode;
  if (PathExists(path8) && !GetFileMode(path8, mode)) return false;
  RemoveFile(temp);
  if (!CreatePrivateFile(temp, content)) return false;
  if (SetFileMode(temp, mode) && RenameFile(temp, path8)) return true;
  RemoveFile(temp);
  return false;
}

}  // namespace

TIniFile::TIniFile(std::string path8)
    : path_(std::move(path8)), impl_(std::make_unique<Impl>(LoadContent(path_))) {}

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view default_value) const {
  const std::string* value = impl_->document.FindValue(section, key);
  return value ? *value : std::string(default_value);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int default_value) const {
  const std::string* value = impl_->document.FindValue(section, key);
  if (!value) return default_value;
  return ParseInteger(*value).value_or(default_value);
}

void TIniFile::ReadSection(std::string_view section, std::vector<std::string>& keys) const {
  const std::vector<std::string>* found = impl_->document.FindKeys(section);
  if (found) {
    keys = *found;
  } else {
    keys.clear();
  }
}

bool TIniFile::SectionExists(std::string_view section) const {
  return impl_->document.FindKeys(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return impl_->document.FindValue(section, key) != nullptr;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  try {
    if (!Storable(section, key, value) || IsReadOnly(path_)) return false;
    std::string content;
    if (PathExists(path_) && !ReadWholeFile(path_, content)) return false;
    std::string updated = IniDocument(std::move(content)).WithValue(section, key, value);
    if (!ReplaceContent(path_, updated)) return false;
    impl_ = std::make_unique<Impl>(std::move(updated));
    return true;
  } catch (...) {
    return false;  // exhausted memory: the file is as it was
  }
}

}  // namespace kestrel::platform
