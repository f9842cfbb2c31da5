// TLS client streams over a connected TCP socket: the stand-in for
// Schannel (OpenSSL on POSIX).
//
// What every implementation guarantees:
// - the server's certificate chain is verified against the system's trust
//   store, plus the certificates of an optional PEM file named when the
//   context is made (a private CA, such as "kestrel-ca.pem" beside the
//   updater); the certificate must name the host asked for (a DNS name, or
//   an IP address for a dotted host). There is no way to turn this off;
// - TLS 1.2 at least;
// - the handshake ends within the time it is given, however the server
//   sends (or withholds) its bytes;
// - a later stream of the same context to the same host and port resumes
//   the last session when the server agrees (no full handshake).
// The bytes inside the stream are the caller's; the stream adds nothing.
//
// Thread-safety: a TlsContext and its streams are used by one thread at a
// time (the fetching thread of one client). Separate contexts may be used
// on separate threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/tcp_socket.h"

namespace kestrel::platform {

enum class TlsOutcome {
  kOk,
  kCertificateRefused,  // unknown issuer, expired, wrong host name, ...
  kTimedOut,            // the handshake did not end in its time
  kFailed,              // protocol failure, closed connection, too old a version
};

// TlsStream::Receive's result when the receive time-out passed.
inline constexpr int64_t kTlsTimedOut = -2;

// What a receive would find right now (TlsStream::Pending).
enum class TlsPending {
  kNone,    // nothing: the stream is idle
  kData,    // application data can be received now
  kClosed,  // the server ended the stream, or the connection broke
};

class TlsStream;

class TlsContext {
 public:
  // `extra_ca_file` is a native path to a PEM file of CA certificates
  // trusted besides the system's; "" or a file that does not exist adds
  // none. A file that exists but holds no certificate is ignored too.
  explicit TlsContext(const std::string& extra_ca_file);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Runs the handshake on `socket` (connected, blocking) for `host` (the
  // name the certificate must carry; `port` keys the session cache) within
  // `timeout_ms`. The socket stays the caller's: it is neither closed nor
  // left in another mode. Null with `outcome` set when no stream results.
  std::unique_ptr<TlsStream> Connect(SocketHandle socket, const std::string& host, uint16_t port,
                                     uint32_t timeout_ms, TlsOutcome& outcome);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class TlsStream {
 public:
  ~TlsStream();  // sends the closing alert without waiting; the socket stays open
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Bytes written (all of them) or -1. Sends as the socket does: blocking.
  int64_t Send(const void* data, size_t count);
  // Bytes received (at most `count`), 0 when the server ended the stream,
  // -1 on an error, kTlsTimedOut when the socket's receive time-out passed
  // with no application data. The time-out bounds the whole call, counted
  // from its start: a record dripped a byte at a time ends it in that time
  // too (what arrived of the record is kept for the next call).
  int64_t Receive(void* buffer, size_t count);
  // Looks without waiting and without taking application data; records
  // that carry none (session tickets) are consumed.
  TlsPending Pending();
  // True when the handshake resumed an earlier session.
  bool Resumed() const;

  struct Impl;
  explicit TlsStream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel::platform
