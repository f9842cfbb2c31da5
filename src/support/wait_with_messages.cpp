#include "platform/message_pump.h"
#include "support/Md5.h"

namespace kestrel {

int WaitWithMessages(const platform::ThreadHandle& handle, uint32_t timeout_ms) {
  if (!handle) return platform::kWaitFailed;
  platform::IMessagePump* pump = platform::CurrentPump();
  if (pump == nullptr) {
    // A thread without a queue has nothing to dispatch: a plain wait.
    return handle->Wait(timeout_ms) ? platform::kWaitObject0 : platform::kWaitTimeout;
  }
  for (;;) {
    int result = pump->MsgWait(*handle, timeout_ms);
    if (result != platform::kWaitInput) return result;
    // The time-out starts afresh after each batch of messages.
    if (!pump->DispatchUntilCloseOrQuit()) return -1;
  }
}

}  // namespace kestrel
