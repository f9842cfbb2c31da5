// A message target that records every code it receives, for engine tests.
// Send and Post are handled on the caller's thread: a Send records the
// code (and copies what a kDownloadStarts or kFileStarts LPARAM points to
// while it is valid)
// and returns at once.
// Thread-safety: any thread may send or post; readers take a snapshot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "testing/notify_code_print.h"
#include "update/notify_codes.h"

namespace kestrel::testing {

struct Recorded {
  platform::MsgId msg;
  NotifyCode code;
  bool sent;  // Send (true) or Post (false)
  platform::LParam lparam;
  int64_t count = -1;  // kDownloadStarts: the count LPARAM points to
  std::string name;    // kFileStarts: the name LPARAM points to
};

class RecordingTarget : public platform::IMessageTarget {
 public:
  platform::MsgResult Send(platform::MsgId msg, platform::WParam w, platform::LParam l) override;
  bool Post(platform::MsgId msg, platform::WParam w, platform::LParam l) override;

  std::vector<Recorded> Snapshot() const;
  std::vector<NotifyCode> Codes() const;
  // Waits until a message with `code` has arrived; false on time-out.
  bool WaitForCode(NotifyCode code, int timeout_ms = 20000) const;
  // Waits until at least `count` messages have arrived; false on time-out.
  bool WaitForCount(size_t count, int timeout_ms = 20000) const;
  // Called (on the sender's thread) for every message, just before it is
  // recorded.
  std::function<void(const Recorded&)> on_message;

 private:
  void Add(Recorded r);
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Recorded> log_;
};

}  // namespace kestrel::testing
