/*
 * Counts the CPUs in the affinity mask, capped by the hardware count: 4 allowed of 16 gives 4, and
 * a failed mask query gives 16.
 */
#include <sched.h>

#include <thread>

#include "platform/processors.h"

namespace kestrel::platform {

unsigned UsableProcessorCount() {
  unsigned machine = std::thread::hardware_concurrency();
  if (machine == 0) machine = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return machine;
  int allowed = CPU_COUNT(&set);
  if (allowed <= 0) return 1;
  return static_cast<unsigned>(allowed) < machine ? static_cast<unsigned>(allowed) : machine;
}

}  // namespace kestrel::platform
