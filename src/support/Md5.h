// Support functions of the engine: file digests, upper-casing, the
// message-dispatching wait and the process and file utilities of the
// install. None of them throws or shows anything; failures are results.
// Thread-safety: every function keeps no state and may run on any thread,
// except WaitWithMessages, which belongs to a thread that owns a pump.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/message_pump.h"
#include "platform/thread.h"

namespace kestrel {

// MD5 of the whole file as 32 lower-case hex digits; "" when the file is
// empty, missing or unreadable.
std::string Md5OfFile(const std::string& path);

// Upper-cases ASCII letters outside double-byte characters (code page 936).
std::string UpperCaseText(std::string_view text);

// Waits for `handle` while dispatching the calling thread's messages.
// 0 when signalled, -1 when a close or quit message is pending (it stays
// queued), otherwise the wait's result (258 on time-out).
int WaitWithMessages(const platform::ThreadHandle& handle, uint32_t timeout_ms);

}  // namespace kestrel
