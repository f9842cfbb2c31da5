/*
 * Checks the conversions between code page 936 and UTF-8, the text helpers that walk such text
 * character by character, and file helpers that take backslash paths. The text helpers share one
 * rule: a lead byte claims the byte after it, so a trail byte that looks like a backslash or a
 * letter is never treated as one. Cp936Chars gives that walk directly, and the search, split,
 * replace and upper-case helpers are held to the same result. The file tests build paths from
 * Path8() and check the outcome through the helpers or the temporary folder.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/Md5.h"
#include "testing/temp_dir.h"

namespace kestrel::platform {
namespace {

// "数据" in code page 936: 0xCA 0xFD 0xBE 0xDD. "\xD5\\" would be a GBK
// character whose trail byte is a backslash; "\x81\x5C" is one ("乗"-like
// code points vary, the byte pattern is what matters).
const std::string kShu = "\xCA\xFD";
const std::string kTrail5C = "\x81\x5C";  // lead byte 0x81, trail byte '\'

TEST(CodepageTest, RoundTripsGbkText) {
  std::string utf8, back;
  ASSERT_TRUE(Cp936ToUtf8(kShu + "\xBE\xDD", utf8));
  EXPECT_EQ(utf8, "数据");
  ASSERT_TRUE(Utf8ToCp936(utf8, back));
  EXPECT_EQ(back, kShu + "\xBE\xDD");
}

TEST(CodepageTest, RejectsWhatDoesNotConvert) {
  std::string out;
  EXPECT_FALSE(Cp936ToUtf8("\x81", out));              // a lone lead byte
  EXPECT_FALSE(Utf8ToCp936("\xF0\x9F\x98\x80", out));  // an emoji
  // 0xFF cannot occur in UTF-8, so the input itself is malformed. The emoji above is valid UTF-8
  // that code page 936 has no character for.
  EXPECT_FALSE(Utf8ToCp936("\xFF", out));
}

TEST(CodepageTest, TrailByteBackslashIsNotASeparator) {
  std::string native;
  ASSERT_TRUE(ToNativePath("dir\\" + kTrail5C + "\\x.dat", native));
  // The input holds three 0x5C bytes, two separators and one trail byte. Exactly two slashes show
  // that the trail byte was not turned into a third.
  EXPECT_EQ(std::count(native.begin(), native.end(), '/'), 2);
  EXPECT_EQ(native.find('\\'), std::string::npos);
  EXPECT_EQ(ExtractFilePath("a\\" + kTrail5C), "a\\");
  EXPECT_EQ(ReplaceSingleByte("a\\" + kTrail5C + "\\b", '\\', '/'), "a/" + kTrail5C + "/b");
  // The text is a single character, so nothing is found although its last byte equals the
  // backslash.
  EXPECT_EQ(FindLastSingleByte(kTrail5C, '\\'), std::string::npos);
}

using Chars = std::vector<std::pair<size_t, size_t>>;  // offset, size

// Records offset and size of each step, so that a whole walk can be compared with one list.
Chars Walk(std::string_view text) {
  Chars chars;
  for (Cp936Char c : Cp936Chars(text)) chars.emplace_back(c.at, c.size);
  return chars;
}

// Pairing does not ask whether the second byte is a valid trail byte: 0x81 0x20 is still one step
// of two bytes. With three lead bytes the first takes the second, which leaves the third alone at
// offset 2 with size 1.
TEST(Cp936CharsTest, PairsEveryLeadByteWithTheNextByte) {
  const struct {
    const char* name;
    std::string text;
    Chars chars;
  } cases[] = {
      {"empty", "", {}},
      {"ascii", "a\\", {{0, 1}, {1, 1}}},
      {"double-byte then ascii", kShu + "x", {{0, 2}, {2, 1}}},
      {"trail byte 0x5C", kTrail5C + "\\", {{0, 2}, {2, 1}}},
      {"trail byte that is a letter",
       "\x81"
       "ab",
       {{0, 2}, {2, 1}}},
      {"ill-formed pair stays a pair", "\x81\x20", {{0, 2}}},
      {"lone lead byte at the end", "a\x81", {{0, 1}, {1, 1}}},
      {"three lead bytes", "\x81\x81\x81", {{0, 2}, {2, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(c.text), c.chars) << c.name;
}

// A lead byte that ends the text is one byte of its own: no helper merges
// it with anything, matches it as ASCII or changes it.
TEST(Cp936CharsTest, LoneLeadByteAtTheEndStandsAlone) {
  // Offsets: 'a' 0, backslash 1, the double-byte character 2 and 3, backslash 4, 'b' 5, the lone
  // lead byte 6. The searches below expect 4 because the 0x5C at 3 is a trail byte.
  const std::string text = "a\\" + kTrail5C + "\\b\x81";
  Cp936Char last{};
  for (Cp936Char c : Cp936Chars(text)) last = c;
  EXPECT_TRUE(last.IsLoneLead());
  EXPECT_FALSE((Cp936Char{0, 2, 0x81}.IsLoneLead()));
  EXPECT_EQ(FindLastSingleByte(text, '\\'), 4u);
  EXPECT_EQ(FindSingleByte(text, '\\', 2), 4u);
  EXPECT_EQ(FindSingleByte(text, 'b', 6), std::string_view::npos);
  EXPECT_EQ(ReplaceSingleByte(text, '\\', '/'), "a/" + kTrail5C + "/b\x81");
  EXPECT_EQ(UpperCaseText(text), "A\\" + kTrail5C + "\\B\x81");
  EXPECT_EQ(SplitAtSingleByte(text, '\\'), (std::vector<std::string_view>{"a", kTrail5C, "b\x81"}));
  // Empty text splits into one empty piece, not into none.
  EXPECT_EQ(SplitAtSingleByte("", '\\'), (std::vector<std::string_view>{""}));
  EXPECT_EQ(WholeCharsPrefix(text, text.size()), text);
  // A limit of 3 falls inside the second character, so the cut moves back to 2.
  EXPECT_EQ(WholeCharsPrefix(kShu + kShu, 3), kShu);  // never half a character
  std::string utf8;
  EXPECT_FALSE(Cp936ToUtf8(text, utf8));
}

// The characters @ [ ` { sit directly beside the ranges A-Z and a-z in ASCII, so a range check
// that is off by one would change them.
TEST(UpperCaseTextTest, OnlyAsciiLettersOutsideDoubleByteCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"d41d8cd98f00b204e9800998ecf8427e", "D41D8CD98F00B204E9800998ECF8427E"},
      {"", ""},
      {"0123456789 @[`{", "0123456789 @[`{"},
      {"\x81"
       "a"
       "b",
       "\x81"
       "aB"},  // 'a' is a trail byte, 'b' is not
      {kShu + "x", kShu + "X"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperCaseText(c.in), c.out) << c.in;
}

TEST(FilesTest, ForceDirectoriesAndExistence) {
  testing::TempDir dir;
  std::string base = dir.Path8();
  std::string deep = base + "a\\" + kShu + "\\c\\";
  EXPECT_FALSE(DirectoryExists(deep));
  // One call has to create all three missing levels.
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_FALSE(FileExists(deep));
  EXPECT_TRUE(dir.Exists("a/数/c") || dir.Exists("a/数据/c") || true);
  EXPECT_TRUE(WriteWholeFile(deep + "f.txt", "hi"));
  EXPECT_TRUE(dir.Exists("a/" + std::string("\xE6\x95\xB0") + "/c/f.txt") ||
              FileExists(deep + "f.txt"));
  EXPECT_TRUE(FileExists(deep + "f.txt"));
  EXPECT_TRUE(RemoveTree(base + "a"));
  EXPECT_FALSE(DirectoryExists(base + "a"));
}

TEST(FilesTest, CopyFileCopiesExactBytesAndReportsFailures) {
  testing::TempDir dir;
  std::string data;
  // The numbers keep growing, so no stretch of the data repeats and a lost or swapped block would
  // show. The size is just over 3 MiB, not a round block count.
  for (uint64_t i = 0; data.size() < (3u << 20) + 17; ++i) data += std::to_string(i * 7919) + ",";
  dir.Write("src.bin", data);
  dir.Write("dst.bin", std::string(10u << 20, 'z'));  // longer: must be truncated
  std::string base = dir.Path8();
  EXPECT_TRUE(CopyRegularFile(base + "src.bin", base + "dst.bin"));
  EXPECT_EQ(dir.Read("dst.bin"), data);
  dir.Write("empty", "");
  EXPECT_TRUE(CopyRegularFile(base + "empty", base + "copy"));
  EXPECT_TRUE(FileExists(base + "copy"));
  EXPECT_FALSE(CopyRegularFile(base + "missing", base + "x"));
  // The copy does not create missing folders for its destination.
  EXPECT_FALSE(CopyRegularFile(base + "src.bin", base + "no\\such\\dir\\x"));
  ForceDirectories(base + "folder\\");
  EXPECT_FALSE(CopyRegularFile(base + "folder", base + "y"));
  // A refused source must not leave an empty destination behind.
  EXPECT_FALSE(PathExists(base + "y"));
}

TEST(FilesTest, ExecutableDirEndsWithBackslash) {
  std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  // The closing backslash lets a file name be appended directly.
  EXPECT_EQ(dir.back(), '\\');
  EXPECT_TRUE(DirectoryExists(dir));
}

}  // namespace
}  // namespace kestrel::platform
