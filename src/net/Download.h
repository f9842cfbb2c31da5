// IEAdList: the HTTP/1.1 GET client that fetches one resource per call into
// a local file, over a blocking IPv4 TCP socket.
//
// A URL that starts with "https://" (default port 443) is fetched over TLS
// (platform/tls.h): the server's certificate verified against the system's
// trust store and the trust file, the host name checked, the handshake
// bounded by HandshakeTimeoutMs; the bytes inside are the same request.
// For every other URL the scheme is not looked at, as ever.
//
// The connection is kept alive between fetches: the next Download to the
// same host and port reuses it when the previous response allowed it
// (HTTP/1.1, no "Connection: close") and its body ended exactly at its
// Content-Length. A body is read to its length and no further, so nothing
// of one response can reach the next file; a kept connection that has
// unasked-for bytes queued, or that the server closed meanwhile, is
// replaced by a fresh one within the same Download.
//
// Every wait is bounded: each receive by ReceiveTimeoutMs (also while the
// header is read), every header of one Download (all its redirect hops
// together) by HeaderTimeoutMs from its start, and the body by a
// floor on its average rate (MinBytesPerSecond over every RateWindowMs), so
// a server that answers slowly on purpose cannot hold a worker for ever.
// A body announced larger than the free space of the target's file system
// is refused before the local file is touched.
//
// A body comes with a Content-Length or, from servers that send static
// files so, with "Transfer-Encoding: chunked" (net/chunked_body.h): the
// chunks' data together bounded by the same free space, malformed framing
// a failure that ends the connection. No content coding is ever asked for.
//
// Redirects (net/redirect_policy.h) are followed within one Download, up
// to five hops, each hop's request built as the first one for its own
// host and path; a hop to another endpoint opens its own connection. All
// hops share one deadline for their headers (HeaderTimeoutMs from the
// start of the Download). The address a redirect leads to serves that
// Download only: afterwards the client is back at the address SetUrl gave.
//
// Thread-safety: SetUrl, SetLimits and Download run on one thread at a time
// (the engine's current worker). TakeReceivedBytes may be called from any
// thread at any time; the counter is updated with atomic operations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/fetch_failure.h"
#include "net/http_response.h"
#include "net/space_ledger.h"

namespace kestrel {

namespace platform {
class File;
class TlsContext;
class TlsStream;
enum class PendingInput;
}  // namespace platform

// The time and rate bounds of one fetch. The defaults are the product's;
// tests shorten them where the point is only that a wait ends.
struct TDownloadLimits {
  uint32_t ReceiveTimeoutMs = 10000;    // each receive, header and body
  uint32_t ConnectRetryDelayMs = 2000;  // pause before the second connect
  uint32_t HeaderTimeoutMs = 30000;     // every header of a fetch, hops included
  uint32_t RateWindowMs = 60000;        // window of the body rate floor
  uint32_t MinBytesPerSecond = 1024;    // average the body must keep up
  uint32_t HandshakeTimeoutMs = 10000;  // the whole TLS handshake (https)
};

class IEAdList {
 public:
  // Bytes asked for per receive of the body (and the largest piece written
  // at once): one buffer per client, made with its first body and kept.
  // A large one halves the receives and writes of a fast body, and is too
  // large for the stack of a download thread on every system.
  static constexpr int32_t kReceiveBufferSize = 256 * 1024;

  IEAdList();
  ~IEAdList();
  IEAdList(const IEAdList&) = delete;
  IEAdList& operator=(const IEAdList&) = delete;

  // Splits the URL; a kept connection to another host or port is closed.
  void SetUrl(const std::string& url);
  // True exactly when, after any redirects, status 200 arrived with a
  // positive Content-Length or a non-empty chunked body, and all of the
  // body was written to `local_path` (8-bit form).
  bool Download(const std::string& local_path);
  int32_t TakeReceivedBytes();
  // Why the last Download failed (kNone after a success); FetchFailureText
  // words it.
  const FetchFailure& GetFailure() const { return Failure; }
  // What the last Download refused, for a person (plain ASCII): too many
  // redirects, a refused redirect, bad chunked framing. "" when it failed
  // for another reason (GetFailure tells which) or did not fail.
  std::string GetProblem() const {
    return Failure.Error == FetchError::kRefused ? Failure.Detail : std::string();
  }

  void SetLimits(const TDownloadLimits& limits) { Limits = limits; }
  // Called on the fetching thread with every piece of a body right after
  // it was written to the local file, so a caller can digest the bytes as
  // they pass instead of reading the file back. Empty: none.
  using BodySink = std::function<void(const char* data, size_t size)>;
  void SetBodySink(BodySink sink) { Sink = std::move(sink); }
  const TDownloadLimits& GetLimits() const { return Limits; }

  // The PEM file of CA certificates trusted for https besides the system's
  // (native path); by default "kestrel-ca.pem" beside the program.
  void SetTrustFile(const std::string& native_path) { TrustFile = native_path; }

  // Makes this client another connection of `first`: it counts its bytes
  // into first's received-bytes counter, reserves disk room in first's
  // ledger (so bodies in flight together must fit together) and takes
  // first's limits and trust file. `first` must outlive this client.
  void ShareWith(IEAdList& first);

  // Ends the kept connection, if any (the next Download opens a new one).
  void CloseConnection() { CloseSocket(); }

  // Read-only views for tests.
  const std::string& GetHost() const { return Host; }
  const std::string& GetPath() const { return Path; }
  int32_t GetPort() const { return Port; }
  std::string BuildRequest(const std::string& host, const std::string& path) const;

 private:
  bool ReachResource();
  bool RequestOnce();
  bool FollowRedirect();
  void DiscardRedirectBody();
  bool ReceiveResource(const std::string& local_path);
  bool ReceiveLengthBody(const std::string& local_path);
  bool ReceiveChunked(const std::string& local_path);
  bool Refuse(const char* problem);
  bool TakeKeptConnection();
  bool OpenConnection();
  void Exchange();
  bool EndBody(bool complete);
  bool Fail(FetchError error);
  bool HeaderFailed();
  bool StartTls();
  platform::PendingInput Pending();
  bool CreateSocket();
  FetchError Connect(const std::string& host);
  bool SendRequest(const std::string& request);
  void ReadHeader();
  bool TakeHeaderBytes();
  bool SetTimeout(uint32_t milliseconds);
  int32_t GetStatusCode() const;
  int32_t GetHeaderValue(const char* name, char* buffer, int32_t size) const;
  int32_t Receive(char* buffer, int32_t count);
  int32_t NoteReceived(int64_t n);
  void CloseSocket();
  int64_t AcceptedLength() const;
  int64_t ReceiveBody(platform::File& file, int64_t length);
  int64_t ReceiveChunkedBody(platform::File& file, int64_t room);
  char* BodyBuffer();

  int Socket = -1;
  int32_t Port = 80;
  std::string KeptHost;  // the endpoint Socket is connected to
  int32_t KeptPort = 0;
  bool LastReceiveTimedOut = false;
  std::string LastReceiveError;  // the OS's reason for the last failed receive
  bool HeaderTooSlow = false;    // the headers' own time ran out
  bool Secure = false;           // the URL is https://: TLS over the socket
  bool KeptSecure = false;       // the kept connection speaks TLS
  std::string TrustFile;
  std::unique_ptr<platform::TlsContext> Tls;  // made with the first https fetch
  std::unique_ptr<platform::TlsStream> Stream;
  std::atomic<int32_t> ReceivedBytes{0};
  std::atomic<int32_t>* Counter = &ReceivedBytes;  // where receives are counted
  TSpaceLedger OwnLedger;
  TSpaceLedger* Ledger = &OwnLedger;
  std::string Host;
  std::string Path;
  std::string Url;  // as SetUrl got it, or the current hop's address
  FetchFailure Failure;
  std::chrono::steady_clock::time_point HeaderDeadline;  // shared by every hop
  char Header[http::kHeaderCapacity] = {};
  int32_t HeaderLength = 0;
  bool HeaderRead = false;
  bool Connected = false;
  TDownloadLimits Limits;
  BodySink Sink;
  std::unique_ptr<char[]> BodyBytes;  // kReceiveBufferSize bytes, made by BodyBuffer
};

// Process-wide stop request for the running download: 1 = stop.
extern std::atomic<uint8_t> StopFlag;

}  // namespace kestrel
