// Which redirects IEAdList follows and where they lead: pure functions over
// the address text, with no I/O and no state.
//
// A fetch follows 301, 302, 303, 307 and 308 (each as a GET, the only
// request the client makes) up to kMaxRedirects hops. A Location is
// resolved against the address of the hop that answered it: absolute
// ("http://host/x"), scheme-relative ("//host/x"), absolute-path ("/x"),
// query-only ("?q") or a path relative to the answering resource's folder,
// with "." and ".." segments removed and any fragment dropped. A hop may go
// from http to https but never from https back to plain http. The scheme
// is read from the address text only, so these rules hold whatever the
// transport below does with it.
//
// Thread-safety: all functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::redirect {

inline constexpr int kMaxRedirects = 5;

bool IsRedirectStatus(int32_t status);

enum class Verdict {
  kFollow,       // `target` holds the next hop's address
  kNoLocation,   // the answer names no Location
  kBadLocation,  // a Location that is no usable address (control bytes, no host)
  kOtherScheme,  // a scheme other than http and https
  kHttpsToHttp,  // from an https address to a plain http one
};

// Resolves `location` (the field's value) against `from`, the address that
// was requested. `target` is written only for kFollow.
Verdict Resolve(std::string_view from, std::string_view location, std::string& target);

// What a refused redirect tells a person; "" for kFollow.
const char* ProblemOf(Verdict verdict);

// The text a fetch reports when the answers keep redirecting.
inline constexpr const char* kTooManyRedirects = "too many redirects (more than 5)";

// "/a/./b/../c" -> "/a/c": the dot segments of an absolute path removed.
std::string RemoveDotSegments(std::string_view path);

}  // namespace kestrel::redirect
