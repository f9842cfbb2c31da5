#include "net/Download.h"

#include <limits>
#include <string_view>

#include "platform/files.h"
#include "platform/tcp_socket.h"
#include "platform/tls.h"

namespace kestrel {

std::atomic<uint8_t> StopFlag{0};

namespace {

// A port text converts only as a whole: an optional sign and decimal digits
// that fit 32 bits, nothing else.
bool PortFromText(std::string_view text, int32_t& port) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i == text.size() || text.size() - i > 10) return false;
  int64_t value = 0;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return false;
    value = value * 10 + (text[j] - '0');
  }
  if (text[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  port = static_cast<int32_t>(value);
  return true;
}

std::string EscapeSpaces(std::string_view path) {
  std::string escaped;
  for (char c : path) {
    if (c == ' ')
      escaped += "%20";
    else
      escaped += c;
  }
  return escaped;
}

bool IsHttps(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

IEAdList::IEAdList() {
  platform::StartSocketLibrary();
  platform::ToNativePath(platform::ExecutableDir() + "kestrel-ca.pem", TrustFile);
}

IEAdList::~IEAdList() {
  CloseSocket();
  platform::StopSocketLibrary();
}

void IEAdList::SetUrl(const std::string& url) {
  Url = url;
  Secure = IsHttps(url);
  Port = Secure ? 443 : 80;
  Host.clear();
  Path.clear();
  HeaderRead = false;
  if (url.size() < 5) {
    CloseSocket();
    return;
  }
  // The scheme is not looked at: whatever precedes "//" is dropped.
  std::string_view rest = url;
  size_t slashes = rest.find("//");
  if (slashes != std::string_view::npos) rest.remove_prefix(slashes + 2);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    CloseSocket();
    return;
  }
  std::string_view host = rest.substr(0, slash);
  size_t colon = host.find(':');
  int32_t port = 0;
  if (colon != std::string_view::npos && PortFromText(host.substr(colon + 1), port)) {
    Port = port;
    host = host.substr(0, colon);
  }
  Host = std::string(host);
  Path = EscapeSpaces(rest.substr(slash));
  if (Connected && (Host != KeptHost || Port != KeptPort || Secure != KeptSecure)) CloseSocket();
}

std::string IEAdList::BuildRequest(const std::string& host, const std::string& path) const {
  return "GET " + path + " HTTP/1.1\r\n" + "Host:" + host + "\r\n" + "Accept:*/*\r\n" +
         "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n" +
         "Connection:Keep-Alive\r\n" + "\r\n";
}

int32_t IEAdList::TakeReceivedBytes() { return Counter->exchange(0); }

void IEAdList::ShareWith(IEAdList& first) {
  Counter = first.Counter;
  Ledger = first.Ledger;
  Limits = first.Limits;
  TrustFile = first.TrustFile;
}

bool IEAdList::Download(const std::string& local_path) {
  Failure = FetchFailure();
  Failure.LocalPath = local_path;
  HeaderDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.HeaderTimeoutMs);
  const std::string requested = Url;
  const bool ok = ReachResource() && ReceiveResource(local_path);
  // Where a redirect led is this fetch's alone: the next one starts from
  // the address it is given, never from the last hop.
  if (Url != requested) SetUrl(requested);
  return ok;
}

// One request and its response header, on the kept connection when there
// is one. A kept connection that the server closed (a reset, or the end of
// the stream before the status line) has not answered: the request goes
// out again on a fresh connection, as part of the same fetch. A time-out
// is an answer of sorts and is not retried. False: no connection.
bool IEAdList::RequestOnce() {
  Failure.Host = Host;
  Failure.Port = Port;
  const bool reused = TakeKeptConnection();
  if (!reused && !OpenConnection()) return false;
  Exchange();
  if (reused && HeaderLength == 0 && !LastReceiveTimedOut) {
    CloseSocket();
    if (!OpenConnection()) return false;
    Exchange();
  }
  return true;
}

// The response's body: chunked, or of its Content-Length.
bool IEAdList::ReceiveResource(const std::string& local_path) {
  SetTimeout(Limits.ReceiveTimeoutMs);
  const std::string_view header(Header, HeaderLength);
  if (HeaderRead && http::HeaderComplete(header) && GetStatusCode() == 200) {
    switch (http::TransferCodingOf(header)) {
      case http::TransferCoding::kChunked:
        // Both framings at once is how responses are smuggled past proxies.
        if (http::HasField(header, "Content-Length"))
          return Refuse("a response framed both by Content-Length and as chunked");
        return ReceiveChunked(local_path);
      case http::TransferCoding::kOther:
        return Refuse("a transfer coding other than chunked");
      case http::TransferCoding::kNone:
        break;
    }
  }
  return ReceiveLengthBody(local_path);
}

bool IEAdList::ReceiveLengthBody(const std::string& local_path) {
  int64_t length = AcceptedLength();
  if (length <= 0) return HeaderFailed();
  Failure.Length = length;
  if (!Ledger->Reserve(local_path, length)) {
    // The old file's size is freed by the truncation; the free space shown
    // is what the other fetches in flight do not still need.
    platform::File old;
    const int64_t size = old.Open(local_path, platform::File::Mode::kRead) ? old.Size() : 0;
    const int64_t existing = size > 0 ? size : 0;
    old.Close();
    Failure.Needed = length - existing;
    Failure.Free = Ledger->Room(local_path) - existing;
    CloseSocket();
    return Fail(FetchError::kNoRoom);
  }
  platform::File file;
  if (!file.Open(local_path, platform::File::Mode::kCreateAlways)) {
    Ledger->Release(length);
    Failure.SystemText = platform::LastErrorText();
    CloseSocket();
    return Fail(FetchError::kCreate);
  }
  int64_t written = ReceiveBody(file, length);
  file.Close();
  Ledger->Release(length - written);
  return EndBody(written == length);
}

// A chunked body has no length to check beforehand: its chunks are held to
// the room as they come. An empty one fails, as a Content-Length of 0 does.
bool IEAdList::ReceiveChunked(const std::string& local_path) {
  const int64_t room = Ledger->Room(local_path);
  platform::File file;
  if (!file.Open(local_path, platform::File::Mode::kCreateAlways)) {
    Failure.SystemText = platform::LastErrorText();
    CloseSocket();
    return Fail(FetchError::kCreate);
  }
  const int64_t written = ReceiveChunkedBody(file, room);
  file.Close();
  if (written == 0) Fail(FetchError::kEmptyBody);
  return EndBody(written > 0);
}

bool IEAdList::Refuse(const char* problem) {
  Failure.Detail = problem;
  CloseSocket();
  return Fail(FetchError::kRefused);
}

bool IEAdList::Fail(FetchError error) {
  Failure.Error = error;
  return false;
}

// Why a response gave no body to read; the connection ends.
bool IEAdList::HeaderFailed() {
  CloseSocket();
  const std::string_view header(Header, HeaderLength);
  if (HeaderRead && http::HeaderComplete(header)) {
    Failure.Status = GetStatusCode();
    if (Failure.Status <= 0) return Fail(FetchError::kBadHeader);
    return Fail(Failure.Status == 200 ? FetchError::kBadLength : FetchError::kStatus);
  }
  if (HeaderTooSlow) return Fail(FetchError::kHeaderTooSlow);
  if (LastReceiveTimedOut) return Fail(FetchError::kTimedOut);
  if (HeaderLength >= static_cast<int32_t>(http::kHeaderCapacity))
    return Fail(FetchError::kBadHeader);
  Failure.SystemText = LastReceiveError;
  return Fail(FetchError::kClosed);
}

// After a body: the connection is kept for the next fetch only when it is
// clean. Bytes already queued beyond the length mean the server sent more
// than it announced: this fetch fails and the connection ends, so that
// those bytes can never pass for the start of the next response.
bool IEAdList::EndBody(bool complete) {
  if (!complete) {
    CloseSocket();
    return false;  // the body's loop said why
  }
  const platform::PendingInput after = Pending();
  if (after != platform::PendingInput::kNone ||
      !http::KeepsConnection(std::string_view(Header, HeaderLength)))
    CloseSocket();
  return after != platform::PendingInput::kData || Fail(FetchError::kExcess);
}

// The body length when the header is complete, has status 200 and a
// positive Content-Length; 0 otherwise. A header that did not end within
// its buffer or its time is refused, so none of it reaches the file.
int64_t IEAdList::AcceptedLength() const {
  if (!HeaderRead || !http::HeaderComplete(std::string_view(Header, HeaderLength))) return 0;
  if (GetStatusCode() != 200) return 0;
  char value[http::kLengthBufferSize];
  if (GetHeaderValue("Content-Length", value, sizeof value) != 0) return 0;
  int64_t length = 0;
  if (!http::ParseLength(value, length) || length <= 0) return 0;
  return length;
}

}  // namespace kestrel
