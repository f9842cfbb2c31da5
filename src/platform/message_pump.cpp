/*
 * Keeps one pump pointer per thread, null until set; the pump is not owned.
 */
#include "platform/message_pump.h"

namespace kestrel::platform {

namespace {
thread_local IMessagePump* current_pump = nullptr;
}

IMessagePump* CurrentPump() { return current_pump; }
void SetCurrentPump(IMessagePump* pump) { current_pump = pump; }

}  // namespace kestrel::platform
