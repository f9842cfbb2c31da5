// INI files: the reader and writer the engine and the install rely on
// (TIniFile). Pure parsing over the platform's whole-file read and write,
// so one implementation serves every platform.
//
// The file is read once, when the object is constructed; a missing or
// unreadable file reads as an empty one. Reader rules:
// - Lines end in LF or CR LF; the last line needs no line end. A first line
//   that starts with a UTF-8 byte-order mark is read without it.
// - Blanks (space, tab) around section names, key names and values are
//   trimmed. Values are taken literally otherwise: quotes stay.
// - "[name]" opens a section; text after the first closing bracket is
//   ignored. A bracket that is the trail byte of a code page 936 character
//   does not close the name. A line starting with "[" and no closing
//   bracket is ignored.
// - "key=value" splits at the first equals sign; a line without one, or
//   with nothing before it, is ignored; so are lines starting with ";"
//   (comments) and key lines before the first section.
// - Section and key names match without regard to ASCII letter case, never
//   folding a byte inside a double-byte character.
// - The same key twice in a section: the first one counts, and the listing
//   names it once, at its first place.
// - The same section twice: both parts form one section, their keys listed
//   in file order; for a key in both, the first one counts. A file split by
//   hand into two parts of one section loses nothing that way.
// - Integers: optional sign and decimal digits, or 0x / 0X and hexadecimal
//   digits; the whole trimmed value must be the number and fit in an int
//   (hexadecimal up to 0x7FFFFFFF, no sign). Anything else gives the default.
// - A missing section or key gives the default, untrimmed as given.
//
// Writer rules (WriteString):
// - The file is read again from disk and changed in one place only: a
//   key's value (its first occurrence) is replaced between the trimmed
//   bounds, keeping the blanks around it; a new key is inserted after the
//   section's last line that is a key or its header; a new section is
//   appended at the end. New lines take the file's own line end (that of
//   its first line; CR LF for a file with none).
// - A missing file is created (mode 0644 on POSIX). The new content is
//   written to a freshly created file beside it ("<name>.kestrel-new", never
//   through a link left at that name) and renamed over it, so a failed
//   write never leaves half a file; the permission bits are kept.
// - Failures are results, never exceptions: a missing folder, a file whose
//   permission bits grant nobody write access (read-only, which binds even
//   an administrator, as the read-only attribute does), a write or rename
//   that fails, and names or values that cannot be stored (a line end in
//   any of them, an "=" or leading ";" or "[" in the key, a "]" in the
//   section, an empty key).
//
// Thread-safety: one object per thread; separate objects on the same file
// may be read on different threads. Writers to one file must not overlap.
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
  // written; never throws. On success the reader sees the new content.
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
