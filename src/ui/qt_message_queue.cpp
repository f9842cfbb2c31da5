#include "ui/qt_message_queue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <optional>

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

// Counts the window code in progress (a handler, a timer, a click). A
// wake-up that arrives while it runs is taken by a loop nested in it (a
// message box's), which leaves the quit alone; back at the outermost level
// the quit gets a wake-up of its own.
class QtMessageQueue::WindowCodeScope {
 public:
  explicit WindowCodeScope(QtMessageQueue& queue) : queue_(queue), in_wait_(queue.in_wait_, false) {
    ++queue_.window_code_depth_;
  }
  ~WindowCodeScope() {
    if (--queue_.window_code_depth_ == 0) queue_.core_.WakeIfInput();
  }
  WindowCodeScope(const WindowCodeScope&) = delete;
  WindowCodeScope& operator=(const WindowCodeScope&) = delete;

 private:
  QtMessageQueue& queue_;
  InWaitScope in_wait_;
};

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
      receiver_(new Receiver(this)),
      core_([this](platform::MsgId m, platform::WParam w,
                   platform::LParam l) { return Call(m, w, l); },
            [this] { PostWakeEvent(); }) {
  platform::SetCurrentPump(this);
}

QtMessageQueue::~QtMessageQueue() { Detach(); }

void QtMessageQueue::Detach() {
  if (core_.Detached()) return;
  // After this the core calls no hook, so the receiver can go.
  core_.Detach();
  delete receiver_;  // Qt drops the wake-up events still queued for it
  receiver_ = nullptr;
  handler_ = nullptr;
  if (platform::CurrentPump() == this) platform::SetCurrentPump(nullptr);
}

platform::MsgResult QtMessageQueue::Call(platform::MsgId msg, platform::WParam wparam,
                                         platform::LParam lparam) {
  if (!handler_) return 0;
  WindowCodeScope scope(*this);
  return handler_(msg, wparam, lparam);
}

void QtMessageQueue::RunAsWindowCode(const std::function<void()>& fn) {
  WindowCodeScope scope(*this);
  fn();
}

// Runs under the core's lock, on any thread; Qt's own posting lock comes
// after ours.
void QtMessageQueue::PostWakeEvent() {
  if (wake_pending_.exchange(true)) return;
  QCoreApplication::postEvent(receiver_, new QEvent(WakeEventType()));
}

platform::MsgResult QtMessageQueue::Send(platform::MsgId msg, platform::WParam wparam,
                                         platform::LParam lparam) {
  return core_.Send(msg, wparam, lparam);
}

bool QtMessageQueue::Post(platform::MsgId msg, platform::WParam wparam, platform::LParam lparam) {
  return core_.Post(msg, wparam, lparam);
}

void QtMessageQueue::Wake() { core_.Wake(); }

void QtMessageQueue::OnWake() {
  wake_pending_ = false;
  // Inside MsgWait the queue belongs to DispatchUntilCloseOrQuit.
  if (in_wait_ || core_.Detached()) return;
  core_.ServeSent();
  std::optional<platform::Message> next = core_.TakeNext(window_code_depth_ == 0);
  if (!next) return;
  // The rest is handled on later turns, also inside a nested loop that
  // this message may open.
  core_.WakeIfInput();
  core_.Handle(*next);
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
    if (core_.HasInput()) {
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
  // A wake-up taken during the wait left its input queued: ask again.
  core_.WakeIfInput();
  return result;
}

bool QtMessageQueue::DispatchUntilCloseOrQuit() { return core_.DispatchUntilCloseOrQuit(); }

}  // namespace kestrel
