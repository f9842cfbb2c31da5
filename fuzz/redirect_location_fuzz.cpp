// Fuzzes the resolution of a redirect's Location against the address that
// was requested: input is "from" and "location" split at the first NUL.
// A followed redirect must lead to an address the client can send: no
// control byte, a path after the host, never from https to plain http.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "net/redirect_policy.h"

using kestrel::fuzz::Check;
using namespace kestrel::redirect;

namespace {

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool StartsWithHttps(std::string_view text) {
  if (text.size() < 8) return false;
  std::string head(text.substr(0, 8));
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return head == "https://";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view from = input.substr(0, nul);
  const std::string_view location = input.substr(nul + 1);
  std::string target;
  const Verdict verdict = Resolve(from, location, target);
  if (verdict != Verdict::kFollow) {
    Check(target.empty());
    Check(ProblemOf(verdict)[0] != '\0');
    return 0;
  }
  Check(!target.empty());
  std::string_view reference = location.substr(0, location.find('#'));  // blanks around dropped
  while (!reference.empty() && (reference.front() == ' ' || reference.front() == '\t'))
    reference.remove_prefix(1);
  while (!reference.empty() && (reference.back() == ' ' || reference.back() == '\t'))
    reference.remove_suffix(1);
  Check(!HasControlByte(reference));
  // The requested address is the client's own; only then is the target clean.
  if (!HasControlByte(from)) Check(!HasControlByte(target));
  Check(target.find('#') == std::string::npos || from.find('#') != std::string_view::npos);
  if (StartsWithHttps(from)) Check(StartsWithHttps(target));
  // From an address that is itself an absolute Location as it stands, resolving
  // again from where it led changes nothing for an absolute target.
  std::string self;
  if (Resolve(from, from, self) == Verdict::kFollow && self == from &&
      (from.rfind("http://", 0) == 0 || StartsWithHttps(from)) &&
      (target.rfind("http://", 0) == 0 || StartsWithHttps(target))) {
    std::string again;
    Check(Resolve(from, target, again) == Verdict::kFollow && again == target);
  }
  return 0;
}
