// Support functions of the engine: file digests, upper-casing, the
// message-dispatching wait and the process and file utilities of the
// install. None of them throws or shows anything; failures are results.
// Thread-safety: every function keeps no state and may run on any thread,
// except WaitWithMessages, which belongs to a thread that owns a pump.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hashed_string_list.h"
#include "platform/message_pump.h"
#include "platform/message_target.h"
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

// Removes a file or a folder with everything in it; the path may have any
// length. Always true: the install goes on whatever the outcome. `owner` is
// the window that a shell's own notices would belong to; none are shown.
bool ShellDeletePath(const std::string& path, platform::IMessageTarget* owner);

// True when a process runs whose executable's file name equals `name`,
// letter case ignored. `name` must be a bare file name: a path never matches.
bool FindProcessByName(const std::string& name);

// How long TerminateProcessesByName lets the programs end by themselves
// before it kills them, and how long it then waits for the kill to take.
inline constexpr uint32_t kTerminateGraceMs = 3000;
inline constexpr uint32_t kKillWaitMs = 5000;

// Ends every process of the system whose executable's file name is in
// `names` (letter case ignored), wherever it was started from: each is asked
// to exit, killed if it has not within kTerminateGraceMs, and waited for up
// to kKillWaitMs more, so a process that will not die cannot hold the
// caller. Processes that may not be signalled, and the caller's own
// process, are passed over.
void TerminateProcessesByName(const platform::THashedStringList& names);
// The install's form: only processes whose executable lies inside `folder`
// (the host folder, 8-bit, ending in a backslash). A same-named program
// elsewhere on the machine is not the host's and is left alone: a name in
// a release's description must not reach unrelated programs.
void TerminateProcessesByName(const platform::THashedStringList& names, const std::string& folder);

// Privileges. Linux has no per-thread privilege to switch on: what a
// process may signal is decided by its user and capabilities, fixed when
// the updater starts. Both functions therefore change nothing and return
// false ("not adjusted"); callers go on as they would after any failure.
using TokenHandle = intptr_t;
bool SetPrivilege(const std::string& privilege, bool enable);
bool SetTokenPrivilege(TokenHandle token, const std::string& privilege, bool enable);

// Starts the program at `path` with no arguments, the updater's environment
// and current directory; with `wait`, returns after it has ended. True when
// the program was started (its exit code is not looked at).
bool RunProgram(const std::string& path, bool wait);

}  // namespace kestrel
