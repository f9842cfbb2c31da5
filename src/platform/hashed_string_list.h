// THashedStringList: an ordered list of 8-bit strings with a hashed,
// letter-case-blind look-up, and the case folding shared with the INI
// reader. Folding touches ASCII letters only and never a byte inside a
// code page 936 double-byte character (a trail byte may look like a letter).
// Thread-safety: const members may be used from several threads at once;
// changes need the caller's exclusive access.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrel::platform {

// Lower-cases the single-byte ASCII letters of `text`.
std::string FoldAsciiCase(std::string_view text);
// Equal ignoring ASCII letter case (outside double-byte characters).
bool SameTextAscii(std::string_view a, std::string_view b);

class THashedStringList {
 public:
  THashedStringList() = default;
  explicit THashedStringList(const std::vector<std::string>& items) {
    for (const std::string& item : items) Add(item);
  }

  // Appends `item`, duplicates included; the look-up finds the first.
  void Add(const std::string& item) {
    index_.try_emplace(FoldAsciiCase(item), items_.size());
    items_.push_back(item);
  }
  // Position of the first item equal to `item` ignoring case, or -1.
  int IndexOf(std::string_view item) const {
    auto it = index_.find(FoldAsciiCase(item));
    return it == index_.end() ? -1 : static_cast<int>(it->second);
  }
  bool Contains(std::string_view item) const { return IndexOf(item) >= 0; }
  const std::string& operator[](size_t i) const { return items_[i]; }
  size_t Count() const { return items_.size(); }
  const std::vector<std::string>& Items() const { return items_; }
  void Clear() {
    items_.clear();
    index_.clear();
  }

 private:
  std::vector<std::string> items_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace kestrel::platform
