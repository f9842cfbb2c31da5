// The signed manifest's format: what it binds, how strictly it is read,
// the strong digest and the expiry times.
#include "update/release_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace kestrel {
namespace {

// Takes manifests from struct to signed text and back, and feeds the parser hand-made bodies
// without a signature. SignManifest and VerifyManifest are tested as a pair under freshly made
// keys, so no key is stored here. ParseManifestBody is tested alone, which lets a case break one
// rule of the format without the signature failing first. The digest and time functions that the
// fields rely on are checked against fixed values.
struct KeyPair {
  ReleasePublicKey pub;
  ReleaseSecretKey sec;
  KeyPair() { EXPECT_TRUE(GenerateReleaseKeys(pub, sec)); }
};

// The parser looks at the form of a digest, not at what it belongs to, so 64 lower-case hex digits
// will do.
const std::string kDigest(64, 'a');
// The body is split where the optional expiry and next-key lines belong. File lines come after the
// tail.
const std::string kHead = "kestrel-manifest 1\nrelease v2\nsequence 5\n";
const std::string kTail = "update.dat " + kDigest + "\nlog.dat " + kDigest + "\n";

// Sets every field, with the largest 64-bit sequence, so that a field lost or cut short in writing
// or reading shows up in the comparison.
ReleaseManifest FullManifest() {
  KeyPair next;
  ReleaseManifest m;
  m.Release = "v2 \xCA\xFD\xBE\xDD";  // a space and a GBK name
  m.Sequence = 18446744073709551615u;
  m.Expires = 1801398896;
  m.NextKey = next.pub;
  m.DescriptionDigest = StrongDigestOf("update.dat");
  m.ChangeLogDigest = StrongDigestOf("log.dat");
  m.Files["bin\\app.exe"] = StrongDigestOf("program");
  m.Files["\xCA\xFD\xBE\xDD\\read me.txt"] = StrongDigestOf("text");
  return m;
}

// Compares field by field so that a failure points at the field. A field added to the manifest has
// to be added here too, or its loss goes unnoticed.
void ExpectSame(const ReleaseManifest& a, const ReleaseManifest& b) {
  EXPECT_EQ(a.Release, b.Release);
  EXPECT_EQ(a.Sequence, b.Sequence);
  EXPECT_EQ(a.Expires, b.Expires);
  EXPECT_EQ(a.NextKey, b.NextKey);
  EXPECT_EQ(a.DescriptionDigest, b.DescriptionDigest);
  EXPECT_EQ(a.ChangeLogDigest, b.ChangeLogDigest);
  EXPECT_EQ(a.Files, b.Files);
}

TEST(ReleaseManifestTest, SignedManifestVerifiesWithEveryField) {
  KeyPair keys;
  const ReleaseManifest m = FullManifest();
  const std::string file = SignManifest(keys.sec, m);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(file.rfind(std::string(kManifestVersionTag) + "\n", 0), 0u);
  ReleaseManifest read;
  ASSERT_TRUE(VerifyManifest(keys.pub, file, read));
  ExpectSame(read, m);

  ReleaseManifest bare;
  bare.DescriptionDigest = bare.ChangeLogDigest = kDigest;
  // The result still holds the full manifest from before. The checks that follow show that reading
  // a bare one clears the old expiry, next key and files.
  ASSERT_TRUE(VerifyManifest(keys.pub, SignManifest(keys.sec, bare), read));
  EXPECT_FALSE(read.Expires);
  EXPECT_FALSE(read.NextKey);
  EXPECT_TRUE(read.Files.empty());
}

TEST(ReleaseManifestTest, TamperingAnywhereIsRefused) {
  KeyPair keys, other;
  const std::string file = SignManifest(keys.sec, FullManifest());
  ReleaseManifest read;
  EXPECT_FALSE(VerifyManifest(other.pub, file, read)) << "another key";
  // Every seventh byte is tried, which samples the body and the signature line alike. Flipping one
  // bit guarantees that the byte differs.
  for (size_t i = 0; i < file.size(); i += 7) {
    std::string changed = file;
    changed[i] = static_cast<char>(changed[i] ^ 0x04);
    EXPECT_FALSE(VerifyManifest(keys.pub, changed, read)) << "byte " << i;
  }
  // The file has to end exactly where the signer ended it: one byte less or one line feed more is
  // refused.
  EXPECT_FALSE(VerifyManifest(keys.pub, file.substr(0, file.size() - 1), read));
  EXPECT_FALSE(VerifyManifest(keys.pub, file + "\n", read));
  EXPECT_FALSE(VerifyManifest(keys.pub, "", read));
  // The older statement's signature over the same bytes is no manifest's.
  const std::string body = ManifestBody(FullManifest());
  EXPECT_FALSE(VerifyManifest(
      keys.pub, body + "signature " + SignRelease(keys.sec, "", body).substr(0, 128) + "\n", read));
}

// Line order is fixed and each number has one spelling: 0 is read, 05 is not. The next-key case
// has 62 hex digits, two short of the 64 in the digest it is cut from.
TEST(ReleaseManifestTest, BodyIsReadStrictly) {
  const struct {
    const char* what;
    std::string body;
    bool ok;
  } cases[] = {
      {"minimal", kHead + kTail, true},
      {"with a file", kHead + kTail + "file " + kDigest + " a b.txt\n", true},
      {"empty release name", "kestrel-manifest 1\nrelease \nsequence 0\n" + kTail, true},
      {"another version tag", "kestrel-manifest 2\nrelease v2\nsequence 5\n" + kTail, false},
      {"CR LF line ends", "kestrel-manifest 1\r\nrelease v2\r\nsequence 5\r\n" + kTail, false},
      {"no final line feed", kHead + kTail.substr(0, kTail.size() - 1), false},
      {"sequence with a leading zero", "kestrel-manifest 1\nrelease v2\nsequence 05\n" + kTail,
       false},
      {"negative sequence", "kestrel-manifest 1\nrelease v2\nsequence -5\n" + kTail, false},
      {"sequence past 64 bits",
       "kestrel-manifest 1\nrelease v2\nsequence 18446744073709551616\n" + kTail, false},
      {"expires after the digests", kHead + kTail + "expires 5\n", false},
      {"expires not a number", kHead + "expires soon\n" + kTail, false},
      {"upper-case digest",
       kHead + "update.dat " + std::string(64, 'A') + "\nlog.dat " + kDigest + "\n", false},
      {"short digest", kHead + "update.dat " + kDigest.substr(1) + "\nlog.dat " + kDigest + "\n",
       false},
      {"no log.dat digest", kHead + "update.dat " + kDigest + "\n", false},
      {"a file twice", kHead + kTail + "file " + kDigest + " a.txt\nfile " + kDigest + " a.txt\n",
       false},
      {"a file without a name", kHead + kTail + "file " + kDigest + " \n", false},
      {"an unknown line", kHead + kTail + "comment hello\n", false},
      {"an empty line", kHead + kTail + "\n", false},
      {"next-key not a key", kHead + "next-key " + kDigest.substr(2) + "\n" + kTail, false},
  };
  for (const auto& c : cases) {
    // A fresh manifest for each case, so nothing read earlier can affect the result.
    ReleaseManifest m;
    EXPECT_EQ(ParseManifestBody(c.body, m), c.ok) << c.what;
  }
}

TEST(ReleaseManifestTest, StrongDigestIsBlake2b256) {
  EXPECT_EQ(StrongDigestOf(""), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_EQ(StrongDigestOf("abc"),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  testing::TempDir dir;
  std::string content;
  // The numbers keep changing (0, 7919, 15838 and so on), so a block skipped, repeated or swapped
  // while reading the file would change the digest.
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i * 7919) + ",";
  dir.Write("big.bin", content);
  EXPECT_EQ(StrongDigestOfFile(dir.Path8() + "big.bin"), StrongDigestOf(content));
  // An unreadable file gives an empty text, which differs from the digest of empty content above.
  EXPECT_EQ(StrongDigestOfFile(dir.Path8() + "missing.bin"), "");
}

TEST(ReleaseManifestTest, UtcTimesReadAndWrite) {
  int64_t t = 0;
  ASSERT_TRUE(ParseUtcTime("2027-01-31T12:34:56Z", t));
  EXPECT_EQ(t, 1801398896);
  EXPECT_EQ(FormatUtcTime(t), "2027-01-31T12:34:56Z");
  ASSERT_TRUE(ParseUtcTime("2024-02-29", t));
  // A date without a time reads as midnight UTC at the start of that day.
  EXPECT_EQ(t, 1709164800);
  EXPECT_EQ(FormatUtcTime(0), "1970-01-01T00:00:00Z");
  // The bad dates include 29 February in a common year, 31 April, hour 24, a space for the T and a
  // missing Z.
  for (const char* bad : {"2023-02-29", "2027-04-31", "2027-13-01", "2027-01-31 12:34:56",
                          "2027-01-31T24:00:00Z", "2027-01-31T12:34:56", "27-01-31", "", "soon"}) {
    EXPECT_FALSE(ParseUtcTime(bad, t)) << bad;
  }
}

}  // namespace
}  // namespace kestrel
