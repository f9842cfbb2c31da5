#include "platform/ini_document.h"

#include "platform/codepage.h"
#include "platform/hashed_string_list.h"

namespace kestrel::platform {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Narrows [begin, end) to exclude blanks. Blanks are below 0x40, so they
// are never the trail byte of a double-byte character.
void Trim(const std::string& text, size_t& begin, size_t& end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
}

// First single-byte `ch` in [begin, end), skipping double-byte characters
// whose trail byte may equal it; `end` when there is none.
size_t FindSingle(const std::string& text, size_t begin, size_t end, char ch) {
  size_t found = FindSingleByte(std::string_view(text).substr(0, end), ch, begin);
  return found == std::string_view::npos ? end : found;
}

// Gives the last line of `out` a line end when it has none. A lone CR
// there is already half of one: the reader ends the line at it, so adding a
// whole line end would turn that CR into part of the value.
void EndLastLine(std::string& out, const std::string& eol) {
  if (out.empty() || out.back() == '\n') return;
  out += out.back() == '\r' ? "\n" : eol;
}

}  // namespace

IniDocument::IniDocument(std::string content) : content_(std::move(content)) {
  Section* current = nullptr;
  size_t begin =
      content_.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? kByteOrderMark.size() : 0;
  while (begin < content_.size()) {
    size_t newline = content_.find('\n', begin);
    size_t next = newline == std::string::npos ? content_.size() : newline + 1;
    size_t end = newline == std::string::npos ? content_.size() : newline;
    if (end > begin && content_[end - 1] == '\r') --end;
    ParseLine(begin, end, current);
    begin = next;
  }
}

void IniDocument::ParseLine(size_t begin, size_t end, Section*& current) {
  size_t first = begin, last = end;
  Trim(content_, first, last);
  if (first == last || content_[first] == ';') return;
  if (content_[first] == '[') {
    size_t close = FindSingle(content_, first + 1, last, ']');
    if (close == last) return;
    size_t name_begin = first + 1, name_end = close;
    Trim(content_, name_begin, name_end);
    AddSection(std::string_view(content_).substr(name_begin, name_end - name_begin), end, current);
    return;
  }
  size_t equals = FindSingle(content_, first, last, '=');
  if (equals == last || !current) return;
  size_t key_end = equals;
  Trim(content_, first, key_end);
  if (first == key_end) return;
  size_t value_begin = equals + 1, value_end = last;
  Trim(content_, value_begin, value_end);
  std::string key = content_.substr(first, key_end - first);
  Value value{content_.substr(value_begin, value_end - value_begin), value_begin, value_end};
  if (current->values.try_emplace(FoldAsciiCase(key), std::move(value)).second) {
    current->keys.push_back(std::move(key));
  }
  current->anchor_end = end;
}

void IniDocument::AddSection(std::string_view name, size_t line_end, Section*& current) {
  auto [it, added] = section_index_.try_emplace(FoldAsciiCase(name), sections_.size());
  if (added) sections_.emplace_back();
  current = &sections_[it->second];
  current->anchor_end = line_end;
}

const std::string* IniDocument::FindValue(std::string_view section, std::string_view key) const {
  auto sec = section_index_.find(FoldAsciiCase(section));
  if (sec == section_index_.end()) return nullptr;
  const auto& values = sections_[sec->second].values;
  auto it = values.find(FoldAsciiCase(key));
  return it == values.end() ? nullptr : &it->second.text;
}

const std::vector<std::string>* IniDocument::FindKeys(std::string_view section) const {
  auto sec = section_index_.find(FoldAsciiCase(section));
  return sec == section_index_.end() ? nullptr : &sections_[sec->second].keys;
}

std::string IniDocument::LineEnd() const {
  size_t newline = content_.find('\n');
  if (newline == std::string::npos) return "\r\n";
  return newline > 0 && content_[newline - 1] == '\r' ? "\r\n" : "\n";
}

std::string IniDocument::WithValue(std::string_view section, std::string_view key,
                                   std::string_view value) const {
  std::string out = content_;
  const std::string eol = LineEnd();
  const std::string line = std::string(key) + "=" + std::string(value);
  auto sec = section_index_.find(FoldAsciiCase(section));
  if (sec == section_index_.end()) {
    EndLastLine(out, eol);
    return out + "[" + std::string(section) + "]" + eol + line + eol;
  }
  const Section& s = sections_[sec->second];
  auto it = s.values.find(FoldAsciiCase(key));
  if (it != s.values.end()) {
    return out.replace(it->second.begin, it->second.end - it->second.begin, value);
  }
  // Insert after the anchor line's own line end, or give that line one.
  size_t at = s.anchor_end;
  if (at < out.size() && out[at] == '\r') ++at;
  if (at < out.size() && out[at] == '\n') return out.insert(at + 1, line + eol);
  EndLastLine(out, eol);  // the anchor is the last line, without a whole line end
  return out + line + eol;
}

}  // namespace kestrel::platform
