// Balloon texts of the tray icon, in code page 936 as the shell's balloon
// field holds them: at most 255 bytes.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

inline constexpr int kNimAdd = 0;
inline constexpr int kNimDelete = 2;

inline constexpr int kNoticeNewVersion = 0;
inline constexpr int kNoticeUpdated = 2;
// The install failed and the previous files were put back.
inline constexpr int kNoticeInstallFailed = 3;

inline constexpr size_t kBalloonMaxBytes = 255;

// The first `max_bytes` bytes of `text`, shortened by one more byte when
// the cut would split a double-byte character.
std::string CutCp936(std::string_view text, size_t max_bytes);

// The notice's text; `list_value` (the release name) fills notice 2.
std::string NoticeText(int notice, std::string_view list_value);

}  // namespace kestrel
