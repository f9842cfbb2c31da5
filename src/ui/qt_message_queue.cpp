#include "ui/qt_message_queue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>

#include "platform/thread.h"

namespace kestrel {

namespace {

QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Restores the owner's wait state when a handler returns or throws.
class InWaitScope {
 public:
  InWaitScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~InWaitScope() { flag_ = saved_; }
  InWaitScope(const InWaitScope&) = delete;
  InWaitScope& operator=(const InWaitScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

class QtMessageQueue::Receiver final : public QObject {
 public:
  explicit Receiver(QtMessageQueue* queue) : queue_(queue) {}
  bool event(QEvent* e) override {
    if (e->type() != WakeEventType()) return QObject::event(e);
    queue_->OnWake();
    return true;
  }

 private:
  QtMessageQueue* queue_;
};

QtMessageQueue::QtMessageQueue(Handler handler)
    : handler_(std::move(handler)),
      owner_(QThread::currentThread()),
      receiver_(new Receiver(this)) {
  platform::SetCurrentPump(this);
}

QtMessageQueue::~QtMessageQueue() { Detach(); }

void QtMessageQueue::Detach() {
  Receiver* receiver;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (detached_) return;
    detached_ = true;
    for (Sent* sent : sent_) sent->done = true;  // result stays 0
    sent_.clear();
    posted_.clear();
    sent_cv_.notify_all();
    receiver = receiver_;
    receiver_ = nullptr;
  }
  delete receiver;  // Qt drops the wake-up events still queued for it
  handler_ = nullptr;
  if (platform::CurrentPump() == this) platform::SetCurrentPump(nullptr);
}

platform::MsgResult QtMessageQueue::Call(platform::MsgId msg, platform::WParam wparam,
                                         platform::LParam lparam) {
  if (!handler_) return 0;
  InWaitScope scope(in_wait_, false);
  return handler_(msg, wparam, lparam);
}

void QtMessageQueue::RunAsWindowCode(const std::function<void()>& fn) {
  InWaitScope scope(in_wait_, false);
  fn();
}

void QtMessageQueue::EnsureWakeLocked() {
  if (wake_pending_ || receiver_ == nullptr) return;
  wake_pending_ = true;
  QCoreApplication::postEvent(receiver_, new QEvent(WakeEventType()));
}

platform::MsgResult QtMessageQueue::Send(platform::MsgId msg, platform::WParam wparam,
                                         platform::LParam lparam) {
  if (QThread::currentThread() == owner_) return Call(msg, wparam, lparam);
  Sent sent{msg, wparam, lparam};
  std::unique_lock<std::mutex> lock(mutex_);
  if (detached_) return 0;
  sent_.push_back(&sent);
  EnsureWakeLocked();
  sent_cv_.wait(lock, [&sent] { return sent.done; });
  return sent.result;
}

bool QtMessageQueue::Post(platform::MsgId msg, platform::WParam wparam, platform::LParam lparam) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (detached_) return false;
  posted_.push_back({msg, wparam, lparam});
  EnsureWakeLocked();
  return true;
}

void QtMessageQueue::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureWakeLocked();
}

// Serves every waiting sent message; the lock is released around each
// handler call. True when at least one was served.
bool QtMessageQueue::ServeSent(std::unique_lock<std::mutex>& lock) {
  bool served = false;
  while (!sent_.empty()) {
    Sent* sent = sent_.front();
    sent_.pop_front();
    lock.unlock();
    platform::MsgResult result = Call(sent->msg, sent->wparam, sent->lparam);
    lock.lock();
    sent->result = result;
    sent->done = true;
    sent_cv_.notify_all();
    served = true;
  }
  return served;
}

void QtMessageQueue::OnWake() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_pending_ = false;
  // Inside MsgWait the queue belongs to DispatchUntilCloseOrQuit.
  if (detached_ || in_wait_) return;
  ServeSent(lock);
  if (posted_.empty()) return;
  Posted next = posted_.front();
  posted_.pop_front();
  // The rest is handled on later turns, also inside a nested loop that
  // this message may open.
  if (HasInputLocked()) EnsureWakeLocked();
  lock.unlock();
  Call(next.msg, next.wparam, next.lparam);
}

int QtMessageQueue::MsgWait(platform::Waitable& object, uint32_t timeout_ms) {
  object.AddWaiter(this);
  InWaitScope scope(in_wait_, true);
  QDeadlineTimer deadline(timeout_ms == platform::kInfinite ? QDeadlineTimer::Forever
                                                            : QDeadlineTimer(timeout_ms));
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [this] { Wake(); });
  int result;
  for (;;) {
    if (object.IsSignalled()) {
      result = platform::kWaitObject0;
      break;
    }
    bool input;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      input = HasInputLocked();
    }
    if (input) {
      result = platform::kWaitInput;
      break;
    }
    if (deadline.hasExpired()) {
      result = platform::kWaitTimeout;
      break;
    }
    // Re-armed each turn: a timer that fired a little early must not leave
    // the wait without a wake-up.
    if (!deadline.isForever()) timer.start(static_cast<int>(deadline.remainingTime()) + 1);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  object.RemoveWaiter(this);
  std::lock_guard<std::mutex> lock(mutex_);
  // A wake-up taken during the wait left its input queued: ask again.
  if (HasInputLocked()) EnsureWakeLocked();
  return result;
}

bool QtMessageQueue::DispatchUntilCloseOrQuit() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ServeSent(lock);
    if (posted_.empty()) return true;
    Posted next = posted_.front();
    if (next.msg == platform::kWmClose || next.msg == platform::kWmQuit) {
      EnsureWakeLocked();  // the window's loop takes it later
      return false;
    }
    posted_.pop_front();
    lock.unlock();
    Call(next.msg, next.wparam, next.lparam);
    lock.lock();
  }
}

}  // namespace kestrel
