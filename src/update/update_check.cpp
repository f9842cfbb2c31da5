// Placeholder: the check thread comes with the release-check work.
#include "update/Unit_update.h"

namespace kestrel {
int TUpdate::FetchDescription() { return -1; }
bool TUpdate::FetchChangeLog() { return false; }
void TUpdate::CheckThreadBody() { PostCode(1002); }
}  // namespace kestrel
