// The redirect hops of IEAdList: which answers lead on, and what becomes of
// the connection in between.
#include <algorithm>
#include <chrono>
#include <string_view>

#include "net/Download.h"
#include "net/redirect_policy.h"

namespace kestrel {

namespace {

// A redirect's own page that is read off to keep the connection; a longer
// one ends it instead.
constexpr int64_t kMaxDiscardedBody = 64 * 1024;

}  // namespace

// Requests the resource, following redirects: true with the last answer's
// header read, whatever its status (the caller judges it); false when no
// connection could be made or a redirect was refused.
bool IEAdList::ReachResource() {
  for (int hop = 0;; ++hop) {
    if (hop > 0 && std::chrono::steady_clock::now() >= HeaderDeadline)
      return Refuse("the redirects took longer than the time allowed for an answer");
    if (!RequestOnce()) return false;
    const std::string_view header(Header, HeaderLength);
    if (!HeaderRead || !http::HeaderComplete(header) ||
        !redirect::IsRedirectStatus(GetStatusCode()))
      return true;
    if (hop == redirect::kMaxRedirects) return Refuse(redirect::kTooManyRedirects);
    if (!FollowRedirect()) return false;
  }
}

// The next hop's address from the Location field; SetUrl then keeps the
// connection only when the hop stays on the same endpoint.
bool IEAdList::FollowRedirect() {
  char location[http::kHeaderCapacity + 1];
  const bool named = http::HeaderValueOf(std::string_view(Header, HeaderLength), "Location",
                                         location, sizeof location) == http::FieldResult::kFound;
  std::string target;
  const redirect::Verdict verdict = redirect::Resolve(Url, named ? location : "", target);
  if (verdict != redirect::Verdict::kFollow) return Refuse(redirect::ProblemOf(verdict));
  DiscardRedirectBody();
  SetUrl(target);
  return true;
}

// A redirect's body is a short page nobody reads. It is taken off the
// connection when its length is known and small and the connection may be
// kept; otherwise (unknown length, chunked, "close", too long, or the
// deadline) the connection ends.
void IEAdList::DiscardRedirectBody() {
  const std::string_view header(Header, HeaderLength);
  char value[http::kLengthBufferSize];
  int64_t length = -1;
  if (!http::KeepsConnection(header) ||
      http::TransferCodingOf(header) != http::TransferCoding::kNone ||
      http::HeaderValueOf(header, "Content-Length", value, sizeof value) !=
          http::FieldResult::kFound ||
      !http::ParseLength(value, length) || length < 0 || length > kMaxDiscardedBody) {
    CloseSocket();
    return;
  }
  char buffer[4096];
  while (length > 0 && std::chrono::steady_clock::now() < HeaderDeadline) {
    const int32_t n =
        Receive(buffer, static_cast<int32_t>(std::min<int64_t>(length, sizeof buffer)));
    if (n <= 0) return;  // Receive has closed the connection
    length -= n;
  }
  if (length > 0) CloseSocket();
}

}  // namespace kestrel
