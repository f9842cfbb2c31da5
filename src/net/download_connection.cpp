// The connection steps of IEAdList: socket, connect, request, header.
#include <chrono>
#include <string_view>
#include <thread>

#include "net/Download.h"
#include "platform/files.h"
#include "platform/tcp_socket.h"
#include "platform/tls.h"

namespace kestrel {

// The kept connection, when there is one to this URL's endpoint and it is
// idle; a connection with anything queued is stale and is closed.
bool IEAdList::TakeKeptConnection() {
  if (!Connected) return false;
  if (Pending() != platform::PendingInput::kNone) {
    CloseSocket();
    return false;
  }
  return true;
}

// A new socket connected to Host and Port: a refused connect is tried once
// more after ConnectRetryDelayMs.
bool IEAdList::OpenConnection() {
  if (!CreateSocket()) {
    Failure.SystemText = platform::LastErrorText();
    return Fail(FetchError::kConnect);
  }
  if (Connect(Host) != FetchError::kNone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Limits.ConnectRetryDelayMs));
    const FetchError error = Connect(Host);
    if (error != FetchError::kNone) {
      CloseSocket();
      return Fail(error);
    }
  }
  if (Secure && !StartTls()) {
    CloseSocket();
    return Fail(FetchError::kTls);
  }
  KeptHost = Host;
  KeptPort = Port;
  KeptSecure = Secure;
  return true;
}

// The TLS stream over the connected socket; the trust file is read once,
// with the first https fetch. A refused certificate is not tried again.
// The handshake has its own bound, and never outlasts the Download's
// header deadline, which a redirect hop has already used part of.
bool IEAdList::StartTls() {
  if (!Tls) Tls = std::make_unique<platform::TlsContext>(TrustFile);
  platform::TlsOutcome outcome;
  uint32_t timeout = Limits.HandshakeTimeoutMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        HeaderDeadline - std::chrono::steady_clock::now())
                        .count();
  if (left < static_cast<int64_t>(timeout)) timeout = left > 0 ? static_cast<uint32_t>(left) : 1;
  Stream = Tls->Connect(Socket, Host, static_cast<uint16_t>(Port & 0xFFFF), timeout, outcome);
  if (Stream) return true;
  if (outcome == platform::TlsOutcome::kCertificateRefused) {
    Failure.Detail = "the server's certificate was refused";
  } else if (outcome == platform::TlsOutcome::kTimedOut) {
    Failure.Detail = "it did not end within " + std::to_string(timeout) + " ms";
  } else {
    Failure.Detail = "the server broke off or spoke no TLS 1.2 or later";
  }
  return false;
}

platform::PendingInput IEAdList::Pending() {
  if (!Stream) return platform::PeekPendingInput(Socket);
  switch (Stream->Pending()) {
    case platform::TlsPending::kNone:
      return platform::PendingInput::kNone;
    case platform::TlsPending::kData:
      return platform::PendingInput::kData;
    case platform::TlsPending::kClosed:
      break;
  }
  return platform::PendingInput::kClosed;
}

// The request and its response header. The receive time-out is set before
// sending, so that the header read is bounded as well.
void IEAdList::Exchange() {
  HeaderRead = false;
  HeaderLength = 0;
  LastReceiveTimedOut = false;
  LastReceiveError.clear();
  SetTimeout(Limits.ReceiveTimeoutMs);
  SendRequest(BuildRequest(Host, Path));
}

bool IEAdList::CreateSocket() {
  Socket = platform::CreateStreamSocket(platform::TcpProtocolNumber());
  return Socket != platform::kNoSocket;
}

// kNone once connected; otherwise why not (the OS's words in Failure).
FetchError IEAdList::Connect(const std::string& host) {
  if (host.empty()) return FetchError::kNoHost;
  uint32_t address = 0;
  if (!platform::ResolveIpv4(host, address)) return FetchError::kUnknownHost;
  if (!platform::ConnectIpv4(Socket, address, static_cast<uint16_t>(Port & 0xFFFF))) {
    Failure.SystemText = platform::LastErrorText();
    return FetchError::kConnect;
  }
  Connected = true;
  return FetchError::kNone;
}

bool IEAdList::SendRequest(const std::string& request) {
  size_t sent = 0;
  while (sent < request.size()) {
    int64_t n = Stream ? Stream->Send(request.data() + sent, request.size() - sent)
                       : platform::SendOnce(Socket, request.data() + sent, request.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  ReadHeader();
  return true;
}

// Up to its empty line only (TakeHeaderBytes), so that every byte of the
// body stays in the socket for the body loop. The read is bounded by the
// Download's HeaderDeadline, shared by every redirect hop: near it the
// receive time-out is shortened to what is left.
void IEAdList::ReadHeader() {
  if (HeaderRead) return;
  HeaderLength = 0;
  HeaderTooSlow = false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = HeaderDeadline;
  uint32_t timeout = Limits.ReceiveTimeoutMs;
  while (HeaderLength < static_cast<int32_t>(http::kHeaderCapacity)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      HeaderTooSlow = true;
      break;
    }
    if (timeout == 0 || static_cast<uint64_t>(left.count()) < timeout) {
      timeout = static_cast<uint32_t>(left.count());
      SetTimeout(timeout);
    }
    if (!TakeHeaderBytes()) {
      // A time-out shortened to the headers' remaining time is theirs.
      HeaderTooSlow = LastReceiveTimedOut &&
                      (Limits.ReceiveTimeoutMs == 0 || timeout < Limits.ReceiveTimeoutMs);
      break;
    }
    if (http::HeaderComplete(std::string_view(Header, HeaderLength))) break;
  }
  HeaderRead = true;
}

// Adds the next bytes of the header to Header. Over plain TCP a peek shows
// what has arrived and only the bytes up to the empty line are taken (two
// socket calls for a whole header instead of one per byte); over TLS the
// stream hands out its decrypted record a byte at a time, without a
// socket call. False when the connection failed, timed out or closed.
bool IEAdList::TakeHeaderBytes() {
  if (!Connected) return false;
  const size_t room = http::kHeaderCapacity - static_cast<size_t>(HeaderLength);
  int32_t wanted = 1;
  if (!Stream) {
    const int64_t seen = platform::PeekOnce(Socket, Header + HeaderLength, room);
    if (seen <= 0) return NoteReceived(seen) > 0;
    const std::string_view text(Header, static_cast<size_t>(HeaderLength) + seen);
    const size_t end = http::HeaderEnd(text, static_cast<size_t>(HeaderLength));
    wanted = static_cast<int32_t>(end != 0 ? end - HeaderLength : static_cast<size_t>(seen));
  }
  const int32_t taken = Receive(Header + HeaderLength, wanted);
  if (taken <= 0) return false;
  HeaderLength += taken;
  return true;
}

bool IEAdList::SetTimeout(uint32_t milliseconds) {
  return platform::SetReceiveTimeout(Socket, milliseconds);
}

int32_t IEAdList::GetStatusCode() const {
  if (!HeaderRead) return -1;
  return http::StatusCodeOf(std::string_view(Header, HeaderLength));
}

// 0 with the value (or "0") in the buffer; -1 before the header is read;
// -2 when the value does not fit the buffer.
int32_t IEAdList::GetHeaderValue(const char* name, char* buffer, int32_t size) const {
  if (!HeaderRead) return -1;
  http::FieldResult result = http::HeaderValueOf(std::string_view(Header, HeaderLength), name,
                                                 buffer, static_cast<size_t>(size));
  return result == http::FieldResult::kTooLong ? -2 : 0;
}

int32_t IEAdList::Receive(char* buffer, int32_t count) {
  if (!Connected) return 0;
  if (Stream) {
    const int64_t n = Stream->Receive(buffer, static_cast<size_t>(count));
    LastReceiveTimedOut = n == platform::kTlsTimedOut;
    if (n <= 0) CloseSocket();
    return static_cast<int32_t>(n);
  }
  return NoteReceived(platform::ReceiveOnce(Socket, buffer, static_cast<size_t>(count)));
}

// What a plain socket's receive (or peek) returned, kept for the failure's
// reason; a failed one ends the connection.
int32_t IEAdList::NoteReceived(int64_t n) {
  LastReceiveTimedOut = n == platform::kReceiveTimedOut;
  // Taken before the close, which may set an error of its own.
  LastReceiveError = n == -1 ? platform::LastErrorText() : std::string();
  if (n <= 0) CloseSocket();
  return static_cast<int32_t>(n);
}

void IEAdList::CloseSocket() {
  Stream.reset();  // its closing alert goes out first
  if (Socket != -1) platform::ShutdownAndClose(Socket);
  Socket = -1;
  Connected = false;
}

}  // namespace kestrel
