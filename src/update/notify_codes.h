// The engine's notifications to its window: WM_UPDATE_NOTIFY with a code
// in WPARAM and, for two codes, an address in LPARAM.
//
// The values are the wire format between the engine and any front end and
// never change. A code is sent (the worker waits for the window) or posted
// as the comment says. Only kDownloadStarts and kFileStarts carry an
// address; both are sent, so the address is valid while the window handles
// the code and not afterwards: a front end copies what it needs at once.
//
// Thread-safety: constants and pure functions only.
#pragma once

#include <cstdint>

#include "platform/message_target.h"

namespace kestrel {

inline constexpr platform::MsgId WM_UPDATE_NOTIFY = platform::kWmUser + 101;

enum class NotifyCode : int {
  // The check.
  kDescriptionFailed = 1002,   // posted; the release description could not be fetched
  kDescriptionFetched = 1003,  // sent; the change log comes next
  kChangeLogFailed = 1004,     // posted
  kChangeLogFetched = 1005,    // posted
  kCheckOver = 1006,           // posted, after either change-log code
  kNoRelease = 1018,           // sent; list.dat names no release for the key
  kUpdatingOff = 1021,         // posted; list.dat switches updating off
  // The download.
  kNothingToUpdate = 1007,   // posted; every listed file is current
  kDownloadComplete = 1008,  // posted; every file is in the staging folder
  kDownloadStarts = 1009,    // sent; LPARAM: FileCountParam
  kFileStarts = 1010,        // sent, before the entry's fetch; LPARAM: FileNameParam
  kDownloadFailed = 1011,    // posted; a file failed its attempts, or a stop
  kDownloadStopped = 1019,   // posted by StopDownload, after the thread's own code
  // The install, in the order the steps run (the copy before the delete).
  kClosingPrograms = 1013,   // sent
  kCopyingFiles = 1017,      // sent
  kDeletingFiles = 1014,     // sent
  kStartingPrograms = 1015,  // sent
  kInstallOver = 1016,       // posted; LPARAM: InstallOverParam
};

enum class NotifyPhase { kNone, kCheck, kDownload, kInstall };

// Any WPARAM maps to a NotifyCode; values that are no code fall to the
// default branch of a switch and to NotifyPhase::kNone.
constexpr NotifyCode NotifyCodeOf(platform::WParam wparam) {
  return static_cast<NotifyCode>(static_cast<int>(wparam));
}

constexpr platform::WParam ToWParam(NotifyCode code) {
  return static_cast<platform::WParam>(static_cast<int>(code));
}

// The phase whose thread (or whose stop) reports the code.
constexpr NotifyPhase PhaseOf(NotifyCode code) {
  switch (code) {
    case NotifyCode::kDescriptionFailed:
    case NotifyCode::kDescriptionFetched:
    case NotifyCode::kChangeLogFailed:
    case NotifyCode::kChangeLogFetched:
    case NotifyCode::kCheckOver:
    case NotifyCode::kNoRelease:
    case NotifyCode::kUpdatingOff:
      return NotifyPhase::kCheck;
    case NotifyCode::kNothingToUpdate:
    case NotifyCode::kDownloadComplete:
    case NotifyCode::kDownloadStarts:
    case NotifyCode::kFileStarts:
    case NotifyCode::kDownloadFailed:
    case NotifyCode::kDownloadStopped:
      return NotifyPhase::kDownload;
    case NotifyCode::kClosingPrograms:
    case NotifyCode::kCopyingFiles:
    case NotifyCode::kDeletingFiles:
    case NotifyCode::kStartingPrograms:
    case NotifyCode::kInstallOver:
      return NotifyPhase::kInstall;
  }
  return NotifyPhase::kNone;
}

// kDownloadStarts: the address of the sender's signed 32-bit file count.
inline platform::LParam FileCountParam(const int32_t& count) {
  return reinterpret_cast<platform::LParam>(&count);
}
// The count; 0 for a null LPARAM.
inline int32_t FileCountOf(platform::LParam lparam) {
  return lparam != 0 ? *reinterpret_cast<const int32_t*>(lparam) : 0;
}

// kFileStarts: the address of the entry's zero-terminated code page 936
// relative name.
inline platform::LParam FileNameParam(const char* name) {
  return reinterpret_cast<platform::LParam>(name);
}
// The name; "" for a null LPARAM.
inline const char* FileNameOf(platform::LParam lparam) {
  return lparam != 0 ? reinterpret_cast<const char*>(lparam) : "";
}

// kInstallOver: 0 when the update is in place, 1 when it was not
// installed (the copy failed and the old files were put back).
constexpr platform::LParam InstallOverParam(bool installed) { return installed ? 0 : 1; }
constexpr bool NotInstalledOf(platform::LParam lparam) { return lparam == 1; }

}  // namespace kestrel
