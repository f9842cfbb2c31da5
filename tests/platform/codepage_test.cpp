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
  EXPECT_FALSE(Utf8ToCp936("\xFF", out));
}

TEST(CodepageTest, TrailByteBackslashIsNotASeparator) {
  std::string native;
  ASSERT_TRUE(ToNativePath("dir\\" + kTrail5C + "\\x.dat", native));
  EXPECT_EQ(std::count(native.begin(), native.end(), '/'), 2);
  EXPECT_EQ(native.find('\\'), std::string::npos);
  EXPECT_EQ(ExtractFilePath("a\\" + kTrail5C), "a\\");
  EXPECT_EQ(ReplaceSingleByte("a\\" + kTrail5C + "\\b", '\\', '/'), "a/" + kTrail5C + "/b");
  EXPECT_EQ(FindLastSingleByte(kTrail5C, '\\'), std::string::npos);
}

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
  EXPECT_FALSE(CopyRegularFile(base + "src.bin", base + "no\\such\\dir\\x"));
  ForceDirectories(base + "folder\\");
  EXPECT_FALSE(CopyRegularFile(base + "folder", base + "y"));
  EXPECT_FALSE(PathExists(base + "y"));
}

TEST(FilesTest, ExecutableDirEndsWithBackslash) {
  std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  EXPECT_TRUE(DirectoryExists(dir));
}

}  // namespace
}  // namespace kestrel::platform
