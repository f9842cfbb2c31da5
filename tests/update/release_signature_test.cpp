/*
 * Signs and verifies releases with key pairs made afresh in each test, so no fixed key or
 * signature is stored here. The first tests sign a name and description, then change one input at
 * a time and expect verification to fail; another pins the exact bytes that get signed. The last
 * two cover keys as hex text: reading them back, and choosing between a key passed in by the
 * caller and one in a file.
 */
#include "update/release_signature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

using State = ReleaseKeySetting::State;

struct KeyPair {
  ReleasePublicKey pub;
  ReleaseSecretKey sec;
  // EXPECT, since ASSERT returns from its function and does not compile in a constructor. A failed
  // generation is therefore reported, but the test runs on.
  KeyPair() { EXPECT_TRUE(GenerateReleaseKeys(pub, sec)); }
  std::string PubHex() const { return HexOf(pub.data(), pub.size()); }
};

const std::string kName = "v2.0";
const std::string kDescription =
    "[update]\r\nbin\\app.exe=0123456789abcdef0123456789abcdef\r\n[run]\r\na=bin\\app.exe\r\n";

TEST(ReleaseSignatureTest, GoodSignatureVerifiesInEitherCaseAndWithBlanks) {
  KeyPair keys;
  std::string sig = SignRelease(keys.sec, kName, kDescription);
  // 64 signature bytes make 128 hex digits, plus the newline. The substr calls below count on this
  // length.
  ASSERT_EQ(sig.size(), 129u);
  EXPECT_EQ(sig.back(), '\n');
  EXPECT_TRUE(VerifyRelease(keys.pub, kName, kDescription, sig));
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(VerifyRelease(keys.pub, kName, kDescription, upper));
  EXPECT_TRUE(VerifyRelease(keys.pub, kName, kDescription, " " + sig.substr(0, 128) + "\r\n"));
}

TEST(ReleaseSignatureTest, TamperedOrMalformedInputIsRefused) {
  KeyPair keys, other;
  const std::string sig = SignRelease(keys.sec, kName, kDescription);
  std::string flipped_description = kDescription;
  // Offset 20 is the last "e" of "app.exe", which becomes "d": the file name changes while its
  // digest stays intact.
  flipped_description[20] ^= 0x01;
  std::string flipped_sig = sig;
  // The replacement is another hex digit, so the text stays well formed and only the signature
  // check itself can refuse it.
  flipped_sig[7] = flipped_sig[7] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    // A reference, so the key pairs must outlive the table.
    const ReleasePublicKey& key;
    std::string name, description, signature;
  };
  const std::vector<Case> cases = {
      {"one byte of update.dat flipped", keys.pub, kName, flipped_description, sig},
      {"one digit of the signature changed", keys.pub, kName, kDescription, flipped_sig},
      {"the signature of another release", keys.pub, "v1.9", kDescription, sig},
      {"another key", other.pub, kName, kDescription, sig},
      {"description with a byte appended", keys.pub, kName, kDescription + " ", sig},
      {"empty signature file", keys.pub, kName, kDescription, ""},
      {"one digit short", keys.pub, kName, kDescription, sig.substr(0, 127)},
      {"one digit too many", keys.pub, kName, kDescription, sig.substr(0, 128) + "0"},
      {"text after the signature", keys.pub, kName, kDescription, sig + "x"},
      {"not hexadecimal", keys.pub, kName, kDescription, "g" + sig.substr(1)},
      {"raw bytes instead of hex", keys.pub, kName, kDescription, std::string(64, '\x01')},
      {"NUL inside", keys.pub, kName, kDescription, sig.substr(0, 64) + '\0' + sig.substr(64)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyRelease(c.key, c.name, c.description, c.signature)) << c.what;
  }
}

TEST(ReleaseSignatureTest, MessageKeepsNameAndBytesApart) {
  // Without length prefixes "ab"+"c" and "a"+"bc" would sign alike.
  EXPECT_NE(ReleaseSignedMessage("ab", "c"), ReleaseSignedMessage("a", "bc"));
  KeyPair keys;
  EXPECT_FALSE(VerifyRelease(keys.pub, "a", "bc", SignRelease(keys.sec, "ab", "c")));
  std::string m = ReleaseSignedMessage("v1", "xyz");
  // The explicit count of 29 keeps the closing NUL, which a plain C string conversion would drop.
  EXPECT_EQ(m.substr(0, 29), std::string("KESTREL-RELEASE-SIGNATURE-V1\0", 29));
  // Each part follows its length as eight bytes, lowest first: 8 + 2 for "v1" and 8 + 3 for "xyz"
  // give 21.
  EXPECT_EQ(m.substr(29), std::string("\x02\0\0\0\0\0\0\0v1\x03\0\0\0\0\0\0\0xyz", 21));
}

TEST(ReleaseSignatureTest, SecretKeyFileRoundTripsAndDamageIsDetected) {
  KeyPair keys;
  std::string text = HexOf(keys.sec.data(), keys.sec.size()) + "\n";
  ReleaseSecretKey parsed;
  ASSERT_TRUE(ParseReleaseSecretKey(text, parsed));
  EXPECT_EQ(parsed, keys.sec);
  ReleasePublicKey pub;
  PublicKeyOf(parsed, pub);
  EXPECT_EQ(pub, keys.pub);
  // Digit 100 lies in byte 50. The text is still valid hex of the right length, so parsing has to
  // notice that the halves disagree.
  text[100] = text[100] == 'a' ? 'b' : 'a';  // in the public half
  EXPECT_FALSE(ParseReleaseSecretKey(text, parsed));
  // A public key is no secret key, and the other way round.
  EXPECT_FALSE(ParseReleaseSecretKey(keys.PubHex(), parsed));
  EXPECT_FALSE(ParseReleasePublicKey(HexOf(keys.sec.data(), keys.sec.size()), pub));
}

TEST(ReleaseSignatureTest, KeySettingPrefersTheDeploymentFileAndFailsClosed) {
  testing::TempDir dir;
  KeyPair build, deployed;
  ReleaseKeySetting s = LoadReleaseKeySetting(dir.Path8(), "");
  EXPECT_EQ(s.state, State::kNone);
  s = LoadReleaseKeySetting(dir.Path8(), build.PubHex());
  EXPECT_EQ(s.state, State::kKey);
  EXPECT_EQ(s.key, build.pub);

  dir.Write(kReleaseKeyFileName, deployed.PubHex() + "\n");
  s = LoadReleaseKeySetting(dir.Path8(), build.PubHex());
  EXPECT_EQ(s.state, State::kKey);
  EXPECT_EQ(s.key, deployed.pub);

  // With no build key passed, a file that was ignored would give kNone. Expecting kBroken shows
  // that even an empty file counts as present; the last value is valid hex but one byte too long.
  for (const std::string& junk : {std::string(), std::string("not a key"), build.PubHex() + "00"}) {
    dir.Write(kReleaseKeyFileName, junk);
    EXPECT_EQ(LoadReleaseKeySetting(dir.Path8(), "").state, State::kBroken) << junk;
  }
}

}  // namespace
}  // namespace kestrel
