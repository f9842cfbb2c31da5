/*
 * Turns the Location of a redirect into the next hop's address, or into a verdict that says why
 * the hop is refused. Resolve trims and checks the reference, sorts it by its form and hands it to
 * Absolute or Relative; both take addresses cut by Split and rebuild them through Join, which
 * removes dot segments from the path alone. The rule against leaving https is applied last, to the
 * finished address.
 */
#include "net/redirect_policy.h"

#include <algorithm>
#include <vector>

namespace kestrel::redirect {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `prefix` must already be lower case, since only the bytes of `text` are lowered.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

bool IsHttps(std::string_view address) { return StartsWithIgnoringCase(address, "https://"); }

// A byte that must never reach the request line or the Host line.
bool HasControlByte(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20; the cast
    // lets them through as ordinary text.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// An address cut where the client itself cuts it: the origin (scheme and
// host, or the host alone when the text has no "//") up to the first "/"
// after the host, the path up to "?", and the query from "?".
struct Address {
  std::string_view origin;
  std::string_view path;
  std::string_view query;
};

Address Split(std::string_view text, std::string_view host_ends) {
  size_t start = text.find("//");
  start = start == std::string_view::npos ? 0 : start + 2;
  size_t path = text.find_first_of(host_ends, start);
  // Both cuts fall back to the end of the text, because substr throws on an offset of npos; a
  // missing part then comes out empty.
  if (path == std::string_view::npos) path = text.size();
  size_t query = text.find('?', path);
  if (query == std::string_view::npos) query = text.size();
  return {text.substr(0, path), text.substr(path, query - path), text.substr(query)};
}

// The scheme of a reference, lower-cased: letters, digits, "+", "-", "."
// before a ":" that comes before any "/", "?" or "#". "" when there is none.
std::string SchemeOf(std::string_view reference) {
  if (reference.empty() || !IsAlpha(reference[0])) return "";
  std::string scheme;
  for (char c : reference) {
    // "host:8080/x" yields "host" here, so Resolve refuses it as another scheme; "x/y:z" stops at
    // the slash and counts as relative.
    if (c == ':') return scheme;
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return "";
    scheme += Lower(c);
  }
  return "";
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Join(std::string_view origin, std::string_view path, std::string_view query) {
  // An empty path becomes "/"; the query is appended untouched, so a "/../" inside it survives.
  return std::string(origin) + RemoveDotSegments(path.empty() ? "/" : path) + std::string(query);
}

// The reference relative to `from`'s origin: "/x", "?q" or "x/y".
std::string Relative(const Address& from, std::string_view reference) {
  if (reference[0] == '?') return Join(from.origin, from.path, reference);
  const size_t query = std::min(reference.find('?'), reference.size());
  const std::string_view path = reference.substr(0, query);
  if (reference[0] == '/') return Join(from.origin, path, reference.substr(query));
  // The last segment of the answering path gives way to the reference: "/a/b.html" with "c.html"
  // becomes "/a/c.html", and with "../c" first "/a/../c", which Join reduces to "/c".
  const size_t folder = from.path.rfind('/');
  const std::string base(folder == std::string_view::npos ? "/" : from.path.substr(0, folder + 1));
  return Join(from.origin, base + std::string(path), reference.substr(query));
}

// An absolute "http://..." or "https://..." reference, its path made whole.
Verdict Absolute(std::string_view reference, std::string& target) {
  const size_t colon = reference.find(':');
  if (reference.substr(colon + 1, 2) != "//") return Verdict::kBadLocation;
  const Address to = Split(reference, "/?");
  if (to.origin.size() == colon + 3) return Verdict::kBadLocation;  // no host
  target = Join(to.origin, to.path, to.query);
  return Verdict::kFollow;
}

}  // namespace

bool IsRedirectStatus(int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Verdict Resolve(std::string_view from, std::string_view location, std::string& target) {
  // The fragment goes first, so blanks before "#" are trimmed too; "#top" alone leaves nothing and
  // counts as no Location.
  const std::string_view reference = Trimmed(location.substr(0, location.find('#')));
  if (reference.empty()) return Verdict::kNoLocation;
  if (HasControlByte(reference)) return Verdict::kBadLocation;
  std::string next;
  const std::string scheme = SchemeOf(reference);
  if (!scheme.empty()) {
    if (scheme != "http" && scheme != "https") return Verdict::kOtherScheme;
    const Verdict verdict = Absolute(reference, next);
    if (verdict != Verdict::kFollow) return verdict;
  } else if (reference.substr(0, 2) == "//") {
    const size_t slashes = from.find("//");
    const std::string scheme_part(slashes == std::string_view::npos ? "http:"
                                                                    : from.substr(0, slashes));
    const Verdict verdict = Absolute(scheme_part + std::string(reference), next);
    if (verdict != Verdict::kFollow) return verdict;
  } else {
    next = Relative(Split(from, "/"), reference);
  }
  if (IsHttps(from) && !IsHttps(next)) return Verdict::kHttpsToHttp;
  // `from` is not read after this point, so it may be a view of `target` itself.
  target = std::move(next);
  return Verdict::kFollow;
}

const char* ProblemOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kFollow:
      return "";
    case Verdict::kNoLocation:
      return "a redirect without a Location";
    case Verdict::kBadLocation:
      return "a redirect to an unusable address";
    case Verdict::kOtherScheme:
      return "a redirect to an address that is neither http nor https";
    case Verdict::kHttpsToHttp:
      return "a redirect from https to plain http was refused";
  }
  return "";
}

std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == std::string_view::npos;
    if (segment == "..") {
      // At the root there is nothing to drop: "/../x" gives "/x".
      if (!kept.empty()) kept.pop_back();
      // A closing ".." or "." names a folder, so an empty segment keeps the final slash: "/a/b/.."
      // gives "/a/", not "/a".
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  // Appended piece by piece: GCC 12 at -O3 misreports "/" + a temporary
  // under -Wrestrict (bug 105651), which fails the Release build.
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

}  // namespace kestrel::redirect
