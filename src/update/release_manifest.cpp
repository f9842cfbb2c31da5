#include "update/release_manifest.h"

#include <sodium.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include "platform/files.h"

namespace kestrel {

namespace {

constexpr char kDomainTag[] = "KESTREL-RELEASE-MANIFEST-V1";
constexpr std::string_view kSignaturePrefix = "signature ";
constexpr size_t kReadPiece = 64 * 1024;

bool IsLowerHex(std::string_view text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Decimal digits only, no sign, no leading zero: one spelling per number.
bool ParseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The value after "key " when `line` starts so.
bool TakeField(std::string_view line, std::string_view key, std::string_view& value) {
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
    return false;
  }
  value = line.substr(key.size() + 1);
  return true;
}

std::string SignedMessage(std::string_view body) {
  std::string message(kDomainTag, sizeof kDomainTag);  // the tag and its NUL
  message.append(body);
  return message;
}

// Every line of `text`, which must end in a line feed and hold no CR.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
  if (text.empty() || text.back() != '\n' || text.find('\r') != std::string_view::npos)
    return false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// The optional lines, then the two description digests; `i` moves on.
bool ParseHeadFields(const std::vector<std::string_view>& lines, size_t& i, ReleaseManifest& m) {
  std::string_view v;
  if (i < lines.size() && TakeField(lines[i], "expires", v)) {
    uint64_t seconds = 0;
    if (!ParseDecimal(v, seconds) || seconds > INT64_MAX) return false;
    m.Expires = static_cast<int64_t>(seconds);
    ++i;
  }
  if (i < lines.size() && TakeField(lines[i], "next-key", v)) {
    ReleasePublicKey key;
    if (!IsLowerHex(v, 2 * key.size()) || !ParseReleasePublicKey(v, key)) return false;
    m.NextKey = key;
    ++i;
  }
  if (i >= lines.size() || !TakeField(lines[i], "update.dat", v) || !IsLowerHex(v, 64))
    return false;
  m.DescriptionDigest = std::string(v);
  ++i;
  if (i >= lines.size() || !TakeField(lines[i], "log.dat", v) || !IsLowerHex(v, 64)) return false;
  m.ChangeLogDigest = std::string(v);
  ++i;
  return true;
}

bool ParseFileLine(std::string_view line, ReleaseManifest& m) {
  std::string_view v;
  if (!TakeField(line, "file", v) || v.size() < 66 || v[64] != ' ') return false;
  std::string_view digest = v.substr(0, 64), name = v.substr(65);
  if (!IsLowerHex(digest, 64) || name.empty()) return false;
  return m.Files.emplace(std::string(name), std::string(digest)).second;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// A fixed-width field of decimal digits within [low, high].
bool TakeNumber(std::string_view text, size_t at, size_t width, unsigned low, unsigned high,
                unsigned& value) {
  value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value >= low && value <= high;
}

}  // namespace

std::string StrongDigestOf(std::string_view bytes) {
  unsigned char digest[kStrongDigestBytes];
  if (sodium_init() < 0) return std::string();
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  return HexOf(digest, sizeof digest);
}

std::string StrongDigestOfFile(const std::string& path8) {
  platform::File file;
  if (sodium_init() < 0 || !file.Open(path8, platform::File::Mode::kRead)) return std::string();
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kStrongDigestBytes);
  std::vector<unsigned char> piece(kReadPiece);
  for (;;) {
    int64_t got = file.Read(piece.data(), piece.size());
    if (got < 0) return std::string();
    if (got == 0) break;
    crypto_generichash_update(&state, piece.data(), static_cast<size_t>(got));
  }
  unsigned char digest[kStrongDigestBytes];
  crypto_generichash_final(&state, digest, sizeof digest);
  return HexOf(digest, sizeof digest);
}

std::string ManifestBody(const ReleaseManifest& m) {
  std::string body = std::string(kManifestVersionTag) + "\n";
  body += "release " + m.Release + "\n";
  body += "sequence " + std::to_string(m.Sequence) + "\n";
  if (m.Expires) body += "expires " + std::to_string(*m.Expires) + "\n";
  if (m.NextKey) body += "next-key " + HexOf(m.NextKey->data(), m.NextKey->size()) + "\n";
  body += "update.dat " + m.DescriptionDigest + "\n";
  body += "log.dat " + m.ChangeLogDigest + "\n";
  for (const auto& [name, digest] : m.Files) body += "file " + digest + " " + name + "\n";
  return body;
}

std::string SignManifest(const ReleaseSecretKey& key, const ReleaseManifest& manifest) {
  if (sodium_init() < 0) return std::string();
  std::string body = ManifestBody(manifest);
  std::string message = SignedMessage(body);
  unsigned char signature[kReleaseSignatureBytes];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.data());
  return body + std::string(kSignaturePrefix) + HexOf(signature, sizeof signature) + "\n";
}

bool ParseManifestBody(std::string_view body, ReleaseManifest& m) {
  std::vector<std::string_view> lines;
  if (!SplitLines(body, lines) || lines.size() < 5 || lines[0] != kManifestVersionTag) return false;
  m = ReleaseManifest();
  std::string_view v;
  uint64_t sequence = 0;
  if (!TakeField(lines[1], "release", v)) return false;
  m.Release = std::string(v);
  if (!TakeField(lines[2], "sequence", v) || !ParseDecimal(v, sequence)) return false;
  m.Sequence = sequence;
  size_t i = 3;
  if (!ParseHeadFields(lines, i, m)) return false;
  for (; i < lines.size(); ++i) {
    if (!ParseFileLine(lines[i], m)) return false;
  }
  return true;
}

bool SplitManifest(std::string_view file, std::string_view& body, std::string_view& signature) {
  if (file.empty() || file.back() != '\n') return false;
  size_t last = file.rfind('\n', file.size() - 2);
  size_t start = last == std::string_view::npos ? 0 : last + 1;
  std::string_view line = file.substr(start, file.size() - 1 - start);
  if (line.substr(0, kSignaturePrefix.size()) != kSignaturePrefix) return false;
  body = file.substr(0, start);
  signature = line.substr(kSignaturePrefix.size());
  return IsLowerHex(signature, 2 * kReleaseSignatureBytes);
}

bool VerifyManifest(const ReleasePublicKey& key, std::string_view file, ReleaseManifest& manifest) {
  std::string_view body, signature_hex;
  unsigned char signature[kReleaseSignatureBytes];
  if (sodium_init() < 0 || !SplitManifest(file, body, signature_hex) ||
      !ParseHexBytes(signature_hex, signature, sizeof signature)) {
    return false;
  }
  std::string message = SignedMessage(body);
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.data()) != 0) {
    return false;
  }
  return ParseManifestBody(body, manifest);
}

bool ParseUtcTime(std::string_view t, int64_t& seconds) {
  if (t.size() != 10 && t.size() != 20) return false;
  if (t[4] != '-' || t[7] != '-') return false;
  unsigned year, month, day, hour = 0, minute = 0, second = 0;
  if (!TakeNumber(t, 0, 4, 1970, 9999, year) || !TakeNumber(t, 5, 2, 1, 12, month) ||
      !TakeNumber(t, 8, 2, 1, 31, day)) {
    return false;
  }
  if (t.size() == 20 &&
      (t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z' ||
       !TakeNumber(t, 11, 2, 0, 23, hour) || !TakeNumber(t, 14, 2, 0, 59, minute) ||
       !TakeNumber(t, 17, 2, 0, 59, second))) {
    return false;
  }
  const int64_t days = DaysFromCivil(year, month, day);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  if (m != month || d != day) return false;  // 31 April and the like
  seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

std::string FormatUtcTime(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

}  // namespace kestrel
