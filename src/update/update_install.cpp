// Placeholder: the install thread comes with the install work.
#include "update/Unit_update.h"

namespace kestrel {
void TUpdate::InstallThreadBody() { PostCode(1016); }
}  // namespace kestrel
