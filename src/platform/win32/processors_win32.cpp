/*
 * Counts the processors this process may use: the machine's count capped by the bits set in its
 * affinity mask, at least one.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/processors.h"

namespace kestrel::platform {

unsigned UsableProcessorCount() {
  unsigned machine = std::thread::hardware_concurrency();
  if (machine == 0) machine = 1;
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return machine;
  unsigned allowed = static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process_mask)));
  if (allowed == 0) return 1;
  // On a machine of 8, a mask of 0x5 gives 2.
  return allowed < machine ? allowed : machine;
}

}  // namespace kestrel::platform
