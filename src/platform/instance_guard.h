// Named shared buffers: the stand-in for page-file-backed named file
// mappings, as the single-instance guard uses them.
//
// A buffer is per user: its name lives in the user's runtime folder
// ($XDG_RUNTIME_DIR when it is a private folder of ours, else
// /tmp/kestrel-<uid>/, created private). It exists exactly while some
// process holds it open: the first holder finds it zero-filled, later
// holders share its bytes and are told it already existed, and once the
// last holder has closed it or died (a crash included) the next one starts
// afresh.
// Thread-safety: every function may be called from any thread; a handle is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::platform {

inline constexpr uint32_t kPageReadWrite = 4;
inline constexpr uint32_t kFileMapWrite = 2;
inline constexpr uint32_t kErrorAlreadyExists = 183;

struct NamedMapping;
using MappingHandle = NamedMapping*;

// Creates the buffer `name` with `size` bytes, or opens it when another
// process holds it. `last_error` becomes kErrorAlreadyExists in that case,
// 0 when this call created it, and an errno value when it failed (nullptr).
// A name with a '/' or naming a dot folder fails.
MappingHandle CreateNamedMapping(const char* name, uint64_t size, uint32_t protection,
                                 uint32_t& last_error);
// Releases the handle; the buffer vanishes with its last holder.
bool CloseNamedMapping(MappingHandle handle);

// Maps `count` bytes from `offset` (count 0: to the end); `length` gets
// the mapped size. nullptr on failure.
void* MapNamedMapping(MappingHandle handle, uint64_t offset, uint32_t count, uint32_t access,
                      size_t& length);
bool UnmapNamedMapping(void* address, size_t length);

}  // namespace kestrel::platform
