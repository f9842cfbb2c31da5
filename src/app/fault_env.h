// Fault runs of kestrel-update, for the crash and rollback tests: with
// KESTREL_FAULT="kill:OP:N" the process ends at once (as an outside
// SIGKILL would) at the Nth call of the install's file operation OP, and
// with "fail:OP:N" that call fails. OP is a name of ParseFileOpCall. Only
// builds configured with KESTREL_FAULT_INJECTION=ON read the variable.
// Thread-safety: call once, before any phase starts.
#pragma once

#include "update/Unit_update.h"

namespace kestrel::console {

void ApplyFaultFromEnvironment(TUpdate& engine);

}  // namespace kestrel::console
