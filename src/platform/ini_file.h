// INI files: the reader and writer the engine relies on (TIniFile).
//
// Reader rules (see the implementation for details): sections and keys
// match without regard to ASCII letter case, never inside a GBK double-byte
// character; key names are listed in file order; blanks around names and
// values are trimmed; a missing file, section or key gives the default;
// integers are decimal or 0x-hexadecimal, anything else gives the default.
// The file is read once, when the object is constructed.
// Thread-safety: one object per thread; separate objects on the same file
// may be used on different threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::platform {

class TIniFile {
 public:
  explicit TIniFile(std::string path8);

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  int ReadInteger(std::string_view section, std::string_view key, int default_value) const;
  // Key names of `section` in file order (each once); empty when missing.
  void ReadSection(std::string_view section, std::vector<std::string>& keys) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Replaces the key's value in place, or adds the key (and the section);
  // every other byte of the file stays. False when the file cannot be
  // written; never throws.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

  const std::string& FileName() const { return path_; }

  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

 private:
  struct Impl;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel::platform
