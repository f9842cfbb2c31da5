#include "update/release_signature.h"

#include <sodium.h>

#include <cstdint>

#include "platform/files.h"

#ifndef KESTREL_RELEASE_PUBKEY
#error "KESTREL_RELEASE_PUBKEY must be defined by the build (empty for none)"
#endif

namespace kestrel {

namespace {

constexpr char kDomainTag[] = "KESTREL-RELEASE-SIGNATURE-V1";

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsWellFormedBuildKey(std::string_view hex) {
  if (hex.empty()) return true;
  if (hex.size() != 2 * kReleasePublicKeyBytes) return false;
  for (char c : hex) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

// A mistyped build setting must stop the build, not ship an updater that
// refuses every release.
static_assert(IsWellFormedBuildKey(KESTREL_RELEASE_PUBKEY),
              "KESTREL_RELEASE_PUBKEY must be empty or exactly 64 hexadecimal digits");

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void AppendLength(std::string& out, uint64_t length) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}

bool SodiumReady() { return sodium_init() >= 0; }

}  // namespace

std::string ReleaseSignedMessage(std::string_view release_name, std::string_view description) {
  std::string message(kDomainTag, sizeof kDomainTag);  // the tag and its NUL
  message.reserve(message.size() + 16 + release_name.size() + description.size());
  AppendLength(message, release_name.size());
  message.append(release_name);
  AppendLength(message, description.size());
  message.append(description);
  return message;
}

bool ParseHexBytes(std::string_view text, unsigned char* out, size_t size) {
  text = TrimBlanks(text);
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

std::string HexOf(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 0x0F]);
  }
  return hex;
}

bool ParseReleasePublicKey(std::string_view text, ReleasePublicKey& key) {
  return ParseHexBytes(text, key.data(), key.size());
}

bool ParseReleaseSecretKey(std::string_view text, ReleaseSecretKey& key) {
  if (!SodiumReady() || !ParseHexBytes(text, key.data(), key.size())) return false;
  // Re-derive the public half from the seed: a damaged key file must not
  // produce signatures that no updater accepts.
  ReleasePublicKey derived, stored;
  ReleaseSecretKey scratch;
  crypto_sign_seed_keypair(derived.data(), scratch.data(), key.data());
  sodium_memzero(scratch.data(), scratch.size());
  PublicKeyOf(key, stored);
  return sodium_memcmp(derived.data(), stored.data(), derived.size()) == 0;
}

bool GenerateReleaseKeys(ReleasePublicKey& public_key, ReleaseSecretKey& secret_key) {
  return SodiumReady() && crypto_sign_keypair(public_key.data(), secret_key.data()) == 0;
}

void PublicKeyOf(const ReleaseSecretKey& secret_key, ReleasePublicKey& public_key) {
  crypto_sign_ed25519_sk_to_pk(public_key.data(), secret_key.data());
}

std::string SignRelease(const ReleaseSecretKey& key, std::string_view release_name,
                        std::string_view description) {
  if (!SodiumReady()) return std::string();
  std::string message = ReleaseSignedMessage(release_name, description);
  unsigned char signature[kReleaseSignatureBytes];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.data());
  return HexOf(signature, sizeof signature) + "\n";
}

bool VerifyRelease(const ReleasePublicKey& key, std::string_view release_name,
                   std::string_view description, std::string_view signature_file) {
  unsigned char signature[kReleaseSignatureBytes];
  if (!SodiumReady() || !ParseHexBytes(signature_file, signature, sizeof signature)) return false;
  std::string message = ReleaseSignedMessage(release_name, description);
  return crypto_sign_verify_detached(signature,
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

ReleaseKeySetting LoadReleaseKeySetting(const std::string& base_dir,
                                        std::string_view build_key_hex) {
  using State = ReleaseKeySetting::State;
  ReleaseKeySetting setting;
  std::string key_file = base_dir + kReleaseKeyFileName;
  std::string text;
  if (platform::PathExists(key_file)) {
    // Whatever lies there counts as configured: unreadable means broken.
    bool ok = platform::ReadWholeFile(key_file, text) && ParseReleasePublicKey(text, setting.key);
    setting.state = ok ? State::kKey : State::kBroken;
    return setting;
  }
  if (build_key_hex.empty()) return setting;
  setting.state = ParseReleasePublicKey(build_key_hex, setting.key) ? State::kKey : State::kBroken;
  return setting;
}

ReleaseKeySetting LoadReleaseKeySetting(const std::string& base_dir) {
  return LoadReleaseKeySetting(base_dir, KESTREL_RELEASE_PUBKEY);
}

}  // namespace kestrel
