#include "testing/recording_target.h"

#include <algorithm>
#include <cstring>

#include "update/Unit_update.h"

namespace kestrel::testing {

platform::MsgResult RecordingTarget::Send(platform::MsgId msg, platform::WParam w,
                                          platform::LParam l) {
  Recorded r{msg, NotifyCodeOf(w), true, l};
  if (msg == WM_UPDATE_NOTIFY && r.code == NotifyCode::kDownloadStarts && l != 0)
    r.count = FileCountOf(l);
  if (msg == WM_UPDATE_NOTIFY && r.code == NotifyCode::kFileStarts && l != 0)
    r.name = FileNameOf(l);
  Add(std::move(r));
  return 0;
}

bool RecordingTarget::Post(platform::MsgId msg, platform::WParam w, platform::LParam l) {
  Add(Recorded{msg, NotifyCodeOf(w), false, l});
  return true;
}

// The callback runs first and the waiters are notified under the lock: a
// test may destroy the target as soon as it sees the code, so nothing here
// touches the object after the lock is released.
void RecordingTarget::Add(Recorded r) {
  if (on_message) on_message(r);
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(std::move(r));
  cv_.notify_all();
}

std::vector<Recorded> RecordingTarget::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<NotifyCode> RecordingTarget::Codes() const {
  std::vector<NotifyCode> codes;
  for (const Recorded& r : Snapshot()) codes.push_back(r.code);
  return codes;
}

bool RecordingTarget::WaitForCode(NotifyCode code, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return std::any_of(log_.begin(), log_.end(), [&](const Recorded& r) { return r.code == code; });
  });
}

bool RecordingTarget::WaitForCount(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return log_.size() >= count; });
}

}  // namespace kestrel::testing
