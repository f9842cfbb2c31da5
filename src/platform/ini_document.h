// The parsed form of an INI file's bytes, behind TIniFile: where each
// section and key lies, so that reads are look-ups and a write changes only
// the bytes it must. The rules are documented in ini_file.h.
// Thread-safety: const members may run on several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrel::platform {

class IniDocument {
 public:
  explicit IniDocument(std::string content);

  const std::string& Content() const { return content_; }
  // Null when the section or key is missing.
  const std::string* FindValue(std::string_view section, std::string_view key) const;
  const std::vector<std::string>* FindKeys(std::string_view section) const;

  // The content with `key` set to `value`, by the writer's rules.
  std::string WithValue(std::string_view section, std::string_view key,
                        std::string_view value) const;

 private:
  struct Value {
    std::string text;
    size_t begin, end;  // byte range of the trimmed value in content_
  };
  struct Section {
    std::vector<std::string> keys;                  // first spellings, file order
    std::unordered_map<std::string, Value> values;  // by folded key
    size_t anchor_end = 0;                          // end of the last header or key line's text
  };

  void ParseLine(size_t begin, size_t end, Section*& current);
  void AddSection(std::string_view name, size_t line_end, Section*& current);
  std::string LineEnd() const;

  std::string content_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> section_index_;  // by folded name
};

}  // namespace kestrel::platform
