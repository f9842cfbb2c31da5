// Why a fetch of IEAdList failed: what the client saw, kept with the few
// numbers a person needs (the status, the lengths, the free space), and
// its text for a person.
// Thread-safety: plain values and a pure function.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

struct TDownloadLimits;

enum class FetchError {
  kNone,
  kNoHost,         // the URL names no host
  kUnknownHost,    // the host name does not resolve
  kConnect,        // no connection (refused, unreachable): SystemText
  kTls,            // the TLS handshake failed: Detail
  kTimedOut,       // no byte within the receive time-out
  kHeaderTooSlow,  // the whole header took longer than its bound
  kClosed,         // the server ended the connection before the answer was whole
  kBadHeader,      // a header that does not end within its size, or is malformed
  kStatus,         // a status other than 200: Status
  kBadLength,      // no usable Content-Length
  kNoRoom,         // Length does not fit the free space: Needed, Free
  kCreate,         // the local file could not be created: SystemText
  kWrite,          // the local file could not be written: SystemText, DiskFull
  kTooSlow,        // the body fell below the rate floor
  kEmptyBody,      // a chunked body with no data
  kExcess,         // bytes beyond the body
  kRefused,        // the client refused the answer (redirects, framing): Detail
  kStopped,        // the download was stopped (StopFlag)
};

struct FetchFailure {
  FetchError Error = FetchError::kNone;
  std::string Host;
  int32_t Port = 0;
  int32_t Status = 0;
  int64_t Length = 0;    // announced by Content-Length, once known
  int64_t Received = 0;  // body bytes written
  int64_t Needed = 0;    // kNoRoom: bytes the file needs beyond what it frees
  int64_t Free = 0;      // kNoRoom: free bytes where the file goes
  bool DiskFull = false;
  std::string LocalPath;   // the target file (the system's 8-bit form)
  std::string SystemText;  // the OS's reason (code page 936); may be empty
  std::string Detail;      // kRefused, kTls: what happened (plain ASCII)
};

// The reason for a person, in UTF-8 with the local path in the OS's form;
// "" for kNone. `limits` are those the fetch ran under.
std::string FetchFailureText(const FetchFailure& failure, const TDownloadLimits& limits);

// "5242880 bytes (5.0 MiB)"; below 1 KiB just the bytes.
std::string ByteCountText(int64_t bytes);

}  // namespace kestrel
