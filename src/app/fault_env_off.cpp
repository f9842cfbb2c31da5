#include "app/fault_env.h"

namespace kestrel::console {

void ApplyFaultFromEnvironment(TUpdate& /*engine*/) {}

}  // namespace kestrel::console
