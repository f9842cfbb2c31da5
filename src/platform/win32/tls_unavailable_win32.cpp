// The TLS service on Windows until its Schannel implementation is in: no
// stream is ever made, so an https:// address fails like a refused
// connection and every plain address works as before.
#include "platform/tls.h"

namespace kestrel::platform {

struct TlsContext::Impl {};
struct TlsStream::Impl {};

TlsContext::TlsContext(const std::string&) : impl_(std::make_unique<Impl>()) {}
TlsContext::~TlsContext() = default;

std::unique_ptr<TlsStream> TlsContext::Connect(SocketHandle, const std::string&, uint16_t, uint32_t,
                                               TlsOutcome& outcome) {
  outcome = TlsOutcome::kFailed;
  return nullptr;
}

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::~TlsStream() = default;
int64_t TlsStream::Send(const void*, size_t) { return -1; }
int64_t TlsStream::Receive(void*, size_t) { return -1; }
TlsPending TlsStream::Pending() { return TlsPending::kClosed; }
bool TlsStream::Resumed() const { return false; }

}  // namespace kestrel::platform
