// How many processors this process may run on, for sizing pools of
// short-lived worker threads.
// Thread-safety: may be called from any thread.
#pragma once

namespace kestrel::platform {

// Processors the process is allowed to use (its affinity), at least 1 and
// at most the machine's count: a process confined to one core gets 1.
unsigned UsableProcessorCount();

}  // namespace kestrel::platform
