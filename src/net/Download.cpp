// Placeholder: the HTTP client comes with the networking work.
#include "net/Download.h"

namespace kestrel {
std::atomic<uint8_t> StopFlag{0};
IEAdList::IEAdList() = default;
IEAdList::~IEAdList() = default;
void IEAdList::SetUrl(const std::string&) {}
bool IEAdList::Download(const std::string&) { return false; }
int32_t IEAdList::TakeReceivedBytes() { return ReceivedBytes.exchange(0); }
std::string IEAdList::BuildRequest(const std::string&, const std::string&) const { return {}; }
}  // namespace kestrel
