#include "support/Crypt.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

// With a key below 256 the first byte leaves the running-key stage as the
// letter pair made it.
TEST(CryptTest, LetterPairsWrapModulo256) {
  const struct {
    const char* text;
    int byte;
  } cases[] = {{"AA", 0}, {"AB", 1},   {"BA", 26},  {"JV", 255},
               {"JW", 0}, {"ZZ", 163}, {"az", 121}, {"09", (('0' - 65) * 26 + ('9' - 65)) & 255}};
  for (const auto& c : cases) {
    std::string out = Crypt.Decipher(c.text, 0);
    ASSERT_EQ(out.size(), 1u) << c.text;
    EXPECT_EQ(static_cast<unsigned char>(out[0]), c.byte) << c.text;
  }
}

TEST(CryptTest, RunningKeyAdvancesOnTheEncipheredByte) {
  // "AB" -> 1, "BA" -> 26. Key 0x1234: out0 = 1 ^ 0x12. With C1 = 0x100 the
  // next high byte is the low byte of (1 + 0x1234) = 0x35; had the key run
  // on the deciphered byte 0x13 it would be 0x47.
  EXPECT_EQ(DecipherWith("ABBA", 0x1234, 0x0100, 5), std::string("\x13\x2F"));
  // C1 = C2 = 0 leaves the key at 0 after the first byte: pairs come out bare.
  EXPECT_EQ(DecipherWith("AAJWAB", 0, 0, 0), std::string("\0\0\x01", 3));
}

TEST(CryptTest, LengthIsHalfAndOddLetterIgnored) {
  const std::string text = "KDHEJWAAIBZZ";
  for (size_t n = 0; n <= text.size(); ++n) {
    EXPECT_EQ(Crypt.Decipher(text.substr(0, n), CryptKey()).size(), n / 2) << n;
  }
  EXPECT_EQ(Crypt.Decipher("ABBAC", CryptKey()), Crypt.Decipher("ABBA", CryptKey()));
  EXPECT_EQ(Crypt.Decipher("ABB", 77), Crypt.Decipher("AB", 77));
  EXPECT_EQ(Crypt.Decipher("", CryptKey()), "");
}

TEST(CryptTest, EveryCallStartsFromTheKey) {
  const std::string a = Crypt.Decipher("HELLOWORLD", CryptKey());
  Crypt.Decipher("SOMETHINGELSE", CryptKey());
  EXPECT_EQ(Crypt.Decipher("HELLOWORLD", CryptKey()), a);
  // The tail of a value is not deciphered as if it were a value of its own.
  EXPECT_NE(Crypt.Decipher("WORLD", CryptKey()), a.substr(3));
}

class ReadIniStringTest : public ::testing::Test {
 protected:
  std::string Settings(const std::string& content) {
    dir_.Write("host.ini", content);
    return dir_.Path8() + "host.ini";
  }
  testing::TempDir dir_;
};

TEST_F(ReadIniStringTest, DeciphersTheStoredValueWithTheBuildKey) {
  std::string path = Settings("[app]\r\nweb = KDHEJWAAIBZZ\r\n");
  EXPECT_EQ(ReadIniString(path, "app", "web", ""), Crypt.Decipher("KDHEJWAAIBZZ", CryptKey()));
  EXPECT_EQ(ReadIniString(path, "APP", "Web", ""), Crypt.Decipher("KDHEJWAAIBZZ", CryptKey()));
}

TEST_F(ReadIniStringTest, MissingValuesDecipherTheDefault) {
  std::string path = Settings("[app]\nweb=\nother=x\n");
  EXPECT_EQ(ReadIniString(path, "app", "web", "ABBA"), "");  // present but empty
  EXPECT_EQ(ReadIniString(path, "app", "missing", ""), "");
  EXPECT_EQ(ReadIniString(path, "app", "missing", "ABBA"), Crypt.Decipher("ABBA", CryptKey()));
  EXPECT_EQ(ReadIniString(path, "nosection", "web", "ABBA"), Crypt.Decipher("ABBA", CryptKey()));
  EXPECT_EQ(ReadIniString(dir_.Path8() + "absent.ini", "app", "web", "JV"),
            Crypt.Decipher("JV", CryptKey()));
  EXPECT_EQ(ReadIniString(dir_.Path8() + "no\\such\\folder.ini", "app", "web", ""), "");
}

TEST_F(ReadIniStringTest, PlainValueComesBackAsOtherBytesOfHalfLength) {
  const std::string plain = "http://127.0.0.1/";
  std::string path = Settings("[app]\nweb=" + plain + "\n");
  std::string got = ReadIniString(path, "app", "web", "");
  EXPECT_EQ(got.size(), plain.size() / 2);
  EXPECT_NE(got, plain.substr(0, got.size()));
}

}  // namespace
}  // namespace kestrel
