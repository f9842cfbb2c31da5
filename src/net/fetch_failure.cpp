/*
 * Turns a FetchFailure into one sentence fragment for a person. FetchFailureText picks the wording
 * by error code and joins it from small helpers that convert text to UTF-8 and append the
 * endpoint, the progress or the system's reason. The helpers return pieces with their own leading
 * separator, or nothing, so they can be chained without checks. Nothing is kept between calls.
 */
#include "net/fetch_failure.h"

#include <cstdio>
#include <iterator>

#include "net/Download.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace kestrel {

namespace {

// Text that does not convert becomes empty, so no bytes of another encoding slip into the UTF-8
// message.
std::string Utf8(const std::string& text8) {
  std::string utf8;
  return platform::Cp936ToUtf8(text8, utf8) ? utf8 : std::string();
}

// Falls back to the plain UTF-8 form when the path has no native one.
std::string Native(const std::string& path8) {
  std::string native;
  return platform::ToNativePath(path8, native) ? native : Utf8(path8);
}

// Whole seconds are shortened, others stay exact: 30000 gives "30 s", 1500 gives "1500 ms".
std::string Seconds(uint32_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// ": the OS's words", or nothing when it gave none.
std::string Because(const FetchFailure& f) {
  const std::string why = Utf8(f.SystemText);
  return why.empty() ? std::string() : ": " + why;
}

std::string Progress(const FetchFailure& f) {
  // Without an announced length, as with a chunked body, there is no total to measure against.
  if (f.Length <= 0) return " before the response was complete";
  return " after " + std::to_string(f.Received) + " of " + std::to_string(f.Length) + " bytes";
}

std::string Endpoint(const FetchFailure& f) { return Utf8(f.Host) + ":" + std::to_string(f.Port); }

}  // namespace

std::string ByteCountText(int64_t bytes) {
  std::string text = std::to_string(bytes) + " bytes";
  if (bytes < 1024) return text;
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so larger counts stay in TiB. For 5242880 the value starts at 5120.0
  // KiB and one division gives 5.0 MiB.
  for (; value >= 1024.0 && unit + 1 < std::size(kUnits); ++unit) value /= 1024.0;
  char scaled[48];
  std::snprintf(scaled, sizeof scaled, " (%.1f %s)", value, kUnits[unit]);
  return text + scaled;
}

// The switch has no default, so a compiler can warn when a new FetchError lacks its text; the
// return after it serves values outside the enumeration. Time-outs and rates quoted are the
// configured limits, not measured times.
std::string FetchFailureText(const FetchFailure& f, const TDownloadLimits& limits) {
  switch (f.Error) {
    case FetchError::kNone:
      return std::string();
    case FetchError::kNoHost:
      return "the address names no host";
    case FetchError::kUnknownHost:
      return "the host " + Utf8(f.Host) + " was not found";
    case FetchError::kConnect:
      return "could not connect to " + Endpoint(f) + Because(f);
    case FetchError::kTls:
      return "the TLS handshake with " + Endpoint(f) + " failed: " + f.Detail;
    case FetchError::kTimedOut:
      return "timed out: no data from " + Endpoint(f) + " for " + Seconds(limits.ReceiveTimeoutMs) +
             Progress(f);
    case FetchError::kHeaderTooSlow:
      return "timed out: the response header took longer than " + Seconds(limits.HeaderTimeoutMs);
    case FetchError::kClosed:
      // After an orderly close of a plain socket there is no system error, and the text ends with
      // the progress.
      return "the server closed the connection" + Progress(f) + Because(f);
    case FetchError::kBadHeader:
      return "the response header is malformed or longer than " +
             std::to_string(http::kHeaderCapacity) + " bytes";
    case FetchError::kStatus:
      return "the server answered with HTTP status " + std::to_string(f.Status);
    case FetchError::kBadLength:
      return "the response has no usable Content-Length";
    case FetchError::kNoRoom:
      return "the disk is full: " + ByteCountText(f.Needed) + " needed, " + ByteCountText(f.Free) +
             " free in " + Native(platform::ExtractFilePath(f.LocalPath));
    case FetchError::kCreate:
      return "could not create " + Native(f.LocalPath) + Because(f);
    case FetchError::kWrite:
      // The std::string makes the + operators join text; two bare literals could not be added.
      return std::string(f.DiskFull ? "the disk is full: " : "") + "could not write " +
             Native(f.LocalPath) + Progress(f) + Because(f);
    case FetchError::kTooSlow:
      return "too slow: less than " + std::to_string(limits.MinBytesPerSecond) + " bytes/s over " +
             Seconds(limits.RateWindowMs) + Progress(f);
    case FetchError::kEmptyBody:
      return "the response's body is empty";
    case FetchError::kExcess:
      if (f.Length <= 0) return "the server sent more than the body";
      return "the server sent more than its Content-Length of " + std::to_string(f.Length) +
             " bytes";
    case FetchError::kRefused:
      return f.Detail;
    case FetchError::kStopped:
      return "stopped";
  }
  return std::string();
}

}  // namespace kestrel
