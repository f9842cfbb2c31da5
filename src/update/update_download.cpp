// Placeholder: the download thread comes with the download work.
#include "update/Unit_update.h"

namespace kestrel {
void TUpdate::BuildChangeList(const std::vector<std::string>&, const platform::TIniFile&) {}
void TUpdate::DownloadThreadBody() {
  PostCode(1007);
  Busy = false;
}
}  // namespace kestrel
