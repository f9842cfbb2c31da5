// Schannel implementation of the TLS service, over SSPI.
//
// One credential handle per context: Schannel keeps its session cache per
// credential and target name, so a later stream to the same host resumes.
// Schannel validates nothing itself (manual validation): the chain, the
// CA file and the host name are checked in certificate_check_win32.cpp.
// The handshake runs with the socket non-blocking and select() against one
// deadline; afterwards the socket is blocking again and its receive
// time-out bounds each receive. Records are read into `raw` and
// deciphered from there: one receive may bring part of a record, or a
// record and the start of the next, which stays for the next call.
#define SECURITY_WIN32
// SCH_CREDENTIALS and TLS_PARAMETERS (with subauth.h's UNICODE_STRING).
#define SCHANNEL_USE_BLACKLISTS
// Winsock before windows.h, the SSPI headers after it, in this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <subauth.h>
#include <schannel.h>
#include <security.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/tls.h"
#include "platform/win32/certificate_check_win32.h"
#include "platform/win32/wide_text.h"

namespace kestrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(static_cast<intptr_t>(socket)); }

bool SetNonBlocking(SocketHandle socket, bool on) {
  u_long value = on ? 1 : 0;
  return ioctlsocket(Native(socket), FIONBIO, &value) == 0;
}

int64_t LeftMs(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Waits until the socket can be read (or written) or the deadline passes:
// 1 when it can, 0 when the deadline passed, -1 when select failed.
int WaitFor(SocketHandle socket, bool write, Clock::time_point deadline) {
  int64_t left = LeftMs(deadline);
  if (left <= 0) return 0;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Native(socket), &set);
  timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
  int ready = ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait);
  return ready > 0 ? 1 : ready == 0 ? 0 : -1;
}

bool WaitReady(SocketHandle socket, bool write, Clock::time_point deadline) {
  return WaitFor(socket, write, deadline) > 0;
}

// All of `data` on a non-blocking socket before the deadline.
bool SendAllBefore(SocketHandle socket, const char* data, size_t count,
                   Clock::time_point deadline) {
  while (count > 0) {
    int n = ::send(Native(socket), data, static_cast<int>(count), 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitReady(socket, true, deadline)) return false;
      continue;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// All of `data` on a blocking socket.
bool SendAll(SocketHandle socket, const char* data, size_t count) {
  while (count > 0) {
    int n =
        ::send(Native(socket), data, static_cast<int>(count > 0x40000000 ? 0x40000000 : count), 0);
    if (n == SOCKET_ERROR) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// A token that Schannel allocated: sent (when `socket` is given) and freed.
bool SendToken(SecBuffer& token, SocketHandle socket, Clock::time_point deadline) {
  bool sent = true;
  if (token.pvBuffer != nullptr && token.cbBuffer > 0 && socket != kNoSocket)
    sent =
        SendAllBefore(socket, static_cast<const char*>(token.pvBuffer), token.cbBuffer, deadline);
  if (token.pvBuffer != nullptr) FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  token.cbBuffer = 0;
  return sent;
}

constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                           ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

// TLS 1.2 and later. SCH_CREDENTIALS names the versions to leave out (and
// lets Windows 10 and later offer TLS 1.3); systems that predate it refuse
// the structure and get SCHANNEL_CRED with TLS 1.2 alone.
bool AcquireClientCredentials(CredHandle& credentials) {
  constexpr DWORD kFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TimeStamp expiry;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = kFlags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  wchar_t package[] = UNISP_NAME_W;
  if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr,
                                nullptr, &credentials, &expiry) == SEC_E_OK)
    return true;
  SCHANNEL_CRED legacy{};
  legacy.dwVersion = SCHANNEL_CRED_VERSION;
  legacy.dwFlags = kFlags;
  legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  return AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &legacy,
                                   nullptr, nullptr, &credentials, &expiry) == SEC_E_OK;
}

// The credential handle, shared by a context and its streams: a stream's
// closing alert needs it, whichever of them goes first.
struct Credentials {
  CredHandle handle{};
  bool valid = false;
  ~Credentials() {
    if (valid) FreeCredentialsHandle(&handle);
  }
};

}  // namespace

struct TlsContext::Impl {
  std::shared_ptr<Credentials> credentials = std::make_shared<Credentials>();
  HCERTSTORE extra_roots = nullptr;  // the CA file's certificates, or null
  ~Impl() {
    if (extra_roots != nullptr) CertCloseStore(extra_roots, 0);
  }
};

struct TlsStream::Impl {
  SocketHandle socket = kNoSocket;
  CtxtHandle context{};
  bool have_context = false;
  std::shared_ptr<Credentials> credentials;
  std::wstring host;
  SecPkgContext_StreamSizes sizes{};
  std::vector<char> raw;  // received, not yet deciphered (raw_used bytes)
  size_t raw_used = 0;
  std::vector<char> plain;  // deciphered, not yet taken (from plain_at)
  size_t plain_at = 0;
  // While a Receive runs: its end, the socket's receive time-out counted
  // from its start (bounded false: no time-out, or Pending).
  bool bounded = false;
  Clock::time_point receive_deadline;
  bool ended = false;   // the server's closing alert arrived
  bool broken = false;  // the connection failed or closed without the alert
  bool resumed = false;

  ~Impl() {
    if (have_context) DeleteSecurityContext(&context);
  }

  // Moves what Schannel left unread (an EXTRA buffer) to the front of raw.
  void KeepExtra(const SecBuffer* buffers, int count) {
    for (int i = 0; i < count; ++i) {
      if (buffers[i].BufferType == SECBUFFER_EXTRA && buffers[i].cbBuffer > 0) {
        std::memmove(raw.data(), raw.data() + raw_used - buffers[i].cbBuffer, buffers[i].cbBuffer);
        raw_used = buffers[i].cbBuffer;
        return;
      }
    }
    raw_used = 0;
  }

  TlsOutcome Handshake(Clock::time_point deadline, bool first);
  TlsOutcome ReceiveHandshakeBytes(Clock::time_point deadline);
  bool Renegotiate();
  SECURITY_STATUS DecipherOne();
  int64_t ReceiveRecord();
  int64_t ReceiveSome(void* buffer, size_t count);
  size_t TakePlain(void* buffer, size_t count);
  void SendClosingAlert();
};

namespace {

constexpr size_t kRawStart = 16 * 1024 + 512;
// Before the record sizes are known: room for a handshake flight whose
// messages Schannel wants whole (a long certificate chain).
constexpr size_t kHandshakeRawMax = 128 * 1024;

// Room for at least one more byte in raw, growing up to one record (a peer
// whose bytes do not decipher within that is broken).
bool MakeRoom(TlsStream::Impl& s) {
  if (s.raw_used < s.raw.size()) return true;
  const size_t limit = s.sizes.cbMaximumMessage != 0
                           ? s.sizes.cbHeader + s.sizes.cbMaximumMessage + s.sizes.cbTrailer
                           : kHandshakeRawMax;
  if (s.raw.size() >= limit) return false;
  s.raw.resize(std::min(std::max(kRawStart, s.raw.size() * 2), limit));
  return true;
}

}  // namespace

TlsOutcome TlsStream::Impl::ReceiveHandshakeBytes(Clock::time_point deadline) {
  if (!MakeRoom(*this)) return TlsOutcome::kFailed;
  for (;;) {
    int n =
        ::recv(Native(socket), raw.data() + raw_used, static_cast<int>(raw.size() - raw_used), 0);
    if (n > 0) {
      raw_used += static_cast<size_t>(n);
      return TlsOutcome::kOk;
    }
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return TlsOutcome::kFailed;
    if (!WaitReady(socket, false, deadline)) return TlsOutcome::kTimedOut;
  }
}

// InitializeSecurityContextW until it is done, the server's bytes read as
// they come; whatever follows the last handshake message stays in raw.
// `first`: a new context; otherwise the server asked for more handshake
// (TLS 1.3 messages after the handshake, or a renegotiation), its bytes at
// the front of raw.
TlsOutcome TlsStream::Impl::Handshake(Clock::time_point deadline, bool first) {
  for (;;) {
    if (LeftMs(deadline) <= 0) return TlsOutcome::kTimedOut;
    SecBuffer in[2] = {{static_cast<ULONG>(raw_used), SECBUFFER_TOKEN, raw.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials->handle, first ? nullptr : &context, host.data(), kRequest, 0, 0,
        first ? nullptr : &in_desc, 0, &context, &out_desc, &attributes, nullptr);
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) have_context = true;
    first = false;
    if (!SendToken(out[0], socket, deadline))
      return LeftMs(deadline) <= 0 ? TlsOutcome::kTimedOut : TlsOutcome::kFailed;
    if (status == SEC_E_OK) {
      KeepExtra(in, 2);
      return TlsOutcome::kOk;
    }
    if (status == SEC_I_CONTINUE_NEEDED) {
      KeepExtra(in, 2);
      if (raw_used > 0) continue;
    } else if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      continue;  // a client certificate was asked for: go on without one
    } else if (status != SEC_E_INCOMPLETE_MESSAGE) {
      return TlsOutcome::kFailed;
    }
    TlsOutcome received = ReceiveHandshakeBytes(deadline);
    if (received != TlsOutcome::kOk) return received;
  }
}

namespace {

// The receive time-out of a blocking socket, 0 when it has none.
DWORD ReceiveTimeoutOf(SocketHandle socket) {
  DWORD value = 0;
  int size = sizeof value;
  if (getsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&value), &size) !=
      0)
    return 0;
  return value;
}

}  // namespace

// The server's handshake messages after the handshake (TLS 1.3 session
// tickets, or a renegotiation) are handed back to the context, within what
// is left of the receive, or the socket's receive time-out from Pending.
bool TlsStream::Impl::Renegotiate() {
  DWORD timeout = ReceiveTimeoutOf(socket);
  auto deadline = bounded
                      ? receive_deadline
                      : Clock::now() + std::chrono::milliseconds(timeout == 0 ? 3600000 : timeout);
  if (!SetNonBlocking(socket, true)) return false;
  TlsOutcome outcome = Handshake(deadline, false);
  SetNonBlocking(socket, false);
  return outcome == TlsOutcome::kOk;
}

// Deciphers the record at the front of raw: its bytes are added to plain,
// what follows it stays in raw.
SECURITY_STATUS TlsStream::Impl::DecipherOne() {
  if (raw_used == 0) return SEC_E_INCOMPLETE_MESSAGE;
  SecBuffer buffers[4] = {{static_cast<ULONG>(raw_used), SECBUFFER_DATA, raw.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status = DecryptMessage(&context, &desc, 0, nullptr);
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
    return status;
  if (plain_at == plain.size()) {
    plain.clear();
    plain_at = 0;
  }
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      const char* data = static_cast<const char*>(buffer.pvBuffer);
      plain.insert(plain.end(), data, data + buffer.cbBuffer);
    }
  }
  KeepExtra(buffers, 4);
  return status;
}

// One receive into raw on the blocking socket: bytes received, 0 at the
// end of the connection, -1 on an error, kTlsTimedOut. Within a Receive it
// first waits for bytes until that receive's deadline: the socket's own
// time-out would start again with every byte of a dripped record.
int64_t TlsStream::Impl::ReceiveRecord() {
  if (!MakeRoom(*this)) return -1;
  if (bounded && WaitFor(socket, false, receive_deadline) == 0) return kTlsTimedOut;
  int n = ::recv(Native(socket), raw.data() + raw_used, static_cast<int>(raw.size() - raw_used), 0);
  if (n > 0) raw_used += static_cast<size_t>(n);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAETIMEDOUT ? kTlsTimedOut : -1;
  return n;
}

size_t TlsStream::Impl::TakePlain(void* buffer, size_t count) {
  size_t n = plain.size() - plain_at;
  if (n > count) n = count;
  std::memcpy(buffer, plain.data() + plain_at, n);
  plain_at += n;
  return n;
}

// The closing alert, sent only if the socket takes it at once: a server
// that stopped reading must not hold the client here.
void TlsStream::Impl::SendClosingAlert() {
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc control_desc{SECBUFFER_VERSION, 1, &control};
  if (ApplyControlToken(&context, &control_desc) != SEC_E_OK) return;
  SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
  ULONG attributes = 0;
  InitializeSecurityContextW(&credentials->handle, &context, host.data(), kRequest, 0, 0, nullptr,
                             0, &context, &out_desc, &attributes, nullptr);
  if (out.pvBuffer != nullptr && out.cbBuffer > 0 && SetNonBlocking(socket, true)) {
    ::send(Native(socket), static_cast<const char*>(out.pvBuffer), static_cast<int>(out.cbBuffer),
           0);
    SetNonBlocking(socket, false);
  }
  if (out.pvBuffer != nullptr) FreeContextBuffer(out.pvBuffer);
}

TlsContext::TlsContext(const std::string& extra_ca_file) : impl_(std::make_unique<Impl>()) {
  impl_->credentials->valid = AcquireClientCredentials(impl_->credentials->handle);
  impl_->extra_roots = win32::LoadPemCertificates(extra_ca_file);
}

TlsContext::~TlsContext() = default;

namespace {

// The server's certificate, checked as certificate_check_win32.h says.
bool ServerAccepted(TlsStream::Impl& s, HCERTSTORE extra_roots, Clock::time_point deadline) {
  PCCERT_CONTEXT server = nullptr;
  if (QueryContextAttributesW(&s.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server) != SEC_E_OK ||
      server == nullptr)
    return false;
  int64_t left = LeftMs(deadline);
  bool accepted = win32::ServerCertificateAccepted(server, extra_roots, s.host,
                                                   static_cast<DWORD>(left > 0 ? left : 1));
  CertFreeCertificateContext(server);
  return accepted;
}

// The version the handshake settled on, checked as well: wine's Schannel
// does not always keep to the versions its credential was given.
bool AtLeastTls12(CtxtHandle& context) {
  SecPkgContext_ConnectionInfo info{};
  return QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK &&
         (info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) != 0;
}

bool SessionResumed(CtxtHandle& context) {
  SecPkgContext_SessionInfo info{};
  return QueryContextAttributesW(&context, SECPKG_ATTR_SESSION_INFO, &info) == SEC_E_OK &&
         (info.dwFlags & SSL_SESSION_RECONNECT) != 0;
}

}  // namespace

std::unique_ptr<TlsStream> TlsContext::Connect(SocketHandle socket, const std::string& host,
                                               uint16_t /*port*/, uint32_t timeout_ms,
                                               TlsOutcome& outcome) {
  outcome = TlsOutcome::kFailed;
  if (!impl_->credentials->valid || socket == kNoSocket || host.empty()) return nullptr;
  auto stream = std::make_unique<TlsStream::Impl>();
  stream->socket = socket;
  stream->credentials = impl_->credentials;
  if (!win32::MultiByteToWide(CP_UTF8, host, stream->host)) return nullptr;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!SetNonBlocking(socket, true)) return nullptr;
  outcome = stream->Handshake(deadline, true);
  SetNonBlocking(socket, false);
  if (outcome != TlsOutcome::kOk) return nullptr;
  if (!AtLeastTls12(stream->context)) {
    outcome = TlsOutcome::kFailed;
    return nullptr;
  }
  if (!ServerAccepted(*stream, impl_->extra_roots, deadline)) {
    outcome = TlsOutcome::kCertificateRefused;
    return nullptr;
  }
  if (QueryContextAttributesW(&stream->context, SECPKG_ATTR_STREAM_SIZES, &stream->sizes) !=
      SEC_E_OK) {
    outcome = TlsOutcome::kFailed;
    return nullptr;
  }
  stream->resumed = SessionResumed(stream->context);
  return std::make_unique<TlsStream>(std::move(stream));
}

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsStream::~TlsStream() {
  if (!impl_->broken) impl_->SendClosingAlert();
}

int64_t TlsStream::Send(const void* data, size_t count) {
  Impl& s = *impl_;
  const char* from = static_cast<const char*>(data);
  std::vector<char> record;
  for (size_t done = 0; done < count;) {
    size_t chunk = count - done;
    if (chunk > s.sizes.cbMaximumMessage) chunk = s.sizes.cbMaximumMessage;
    record.resize(s.sizes.cbHeader + chunk + s.sizes.cbTrailer);
    std::memcpy(record.data() + s.sizes.cbHeader, from + done, chunk);
    char* at = record.data();
    SecBuffer buffers[4] = {
        {s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, at},
        {static_cast<ULONG>(chunk), SECBUFFER_DATA, at + s.sizes.cbHeader},
        {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, at + s.sizes.cbHeader + chunk},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&s.context, 0, &desc, 0) != SEC_E_OK) return -1;
    if (!SendAll(s.socket, at, buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
      return -1;
    done += chunk;
  }
  return static_cast<int64_t>(count);
}

namespace {

// What the record at the front of raw did; false when the stream broke.
bool Consume(TlsStream::Impl& s, SECURITY_STATUS status) {
  if (status == SEC_I_CONTEXT_EXPIRED) s.ended = true;
  if (status == SEC_I_RENEGOTIATE && !s.Renegotiate()) s.broken = true;
  if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE)
    s.broken = true;
  return !s.broken;
}

}  // namespace

// A connection that ends without the server's closing alert is an error,
// as with OpenSSL: the bytes may have been cut short.
int64_t TlsStream::Receive(void* buffer, size_t count) {
  Impl& s = *impl_;
  if (count == 0) return 0;
  const DWORD timeout = ReceiveTimeoutOf(s.socket);
  s.bounded = timeout > 0;
  s.receive_deadline = Clock::now() + std::chrono::milliseconds(timeout);
  const int64_t result = s.ReceiveSome(buffer, count);
  s.bounded = false;
  return result;
}

int64_t TlsStream::Impl::ReceiveSome(void* buffer, size_t count) {
  for (;;) {
    if (plain_at < plain.size()) return static_cast<int64_t>(TakePlain(buffer, count));
    if (ended) return 0;
    if (broken) return -1;
    SECURITY_STATUS status = DecipherOne();
    if (status != SEC_E_INCOMPLETE_MESSAGE) {
      Consume(*this, status);
      continue;
    }
    int64_t n = ReceiveRecord();
    if (n == kTlsTimedOut) return kTlsTimedOut;
    if (n <= 0) broken = true;
  }
}

TlsPending TlsStream::Pending() {
  Impl& s = *impl_;
  for (;;) {
    if (s.plain_at < s.plain.size()) return TlsPending::kData;
    if (s.ended || s.broken) return TlsPending::kClosed;
    SECURITY_STATUS status = s.DecipherOne();
    if (status != SEC_E_INCOMPLETE_MESSAGE) {
      Consume(s, status);
      continue;
    }
    PendingInput input = PeekPendingInput(s.socket);
    if (input == PendingInput::kNone) return TlsPending::kNone;
    // Something is queued (or the close): this receive does not wait.
    if (input == PendingInput::kClosed || s.ReceiveRecord() <= 0) s.broken = true;
  }
}

bool TlsStream::Resumed() const { return impl_->resumed; }

}  // namespace kestrel::platform
