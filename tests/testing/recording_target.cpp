#include "testing/recording_target.h"

#include <algorithm>
#include <cstring>

#include "update/Unit_update.h"

namespace kestrel::testing {

platform::MsgResult RecordingTarget::Send(platform::MsgId msg, platform::WParam w,
                                          platform::LParam l) {
  Recorded r{msg, static_cast<int>(w), true, l};
  if (msg == WM_UPDATE_NOTIFY && w == 1009 && l != 0)
    r.count = *reinterpret_cast<const int32_t*>(l);
  if (msg == WM_UPDATE_NOTIFY && w == 1010 && l != 0) r.name = reinterpret_cast<const char*>(l);
  Add(std::move(r));
  return 0;
}

bool RecordingTarget::Post(platform::MsgId msg, platform::WParam w, platform::LParam l) {
  Add(Recorded{msg, static_cast<int>(w), false, l});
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

std::vector<int> RecordingTarget::Codes() const {
  std::vector<int> codes;
  for (const Recorded& r : Snapshot()) codes.push_back(r.code);
  return codes;
}

bool RecordingTarget::WaitForCode(int code, int timeout_ms) const {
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
