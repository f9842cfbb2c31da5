// The Win32 file service with names whose GBK trail byte is a backslash:
// what lands on disk is checked through the W functions directly.
#include <gtest/gtest.h>

#include <set>

#include "platform/codepage.h"
#include "platform/files.h"
#include "testing/temp_dir.h"
#include "win32_test_support.h"

namespace kestrel::platform {
namespace {

using testing::kJou;
using testing::kKi;
using testing::kShuju;
using testing::Wide;

// Lists the names in a folder through the W functions, so a test sees what is on disk without the
// code under test. `dir8` must end in a backslash, because the `*` is appended directly. A folder
// that can't be opened gives an empty set, just as an empty one does. The set makes the order of
// enumeration irrelevant.
std::set<std::wstring> Listing(const std::string& dir8) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((Wide(dir8) + L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = entry.cFileName;
    // Windows reports these two entries for ordinary folders; kept, they would break the checks
    // for an empty folder.
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

TEST(Win32CodepageTest, ConvertsStrictlyBothWays) {
  std::string utf8, back;
  ASSERT_TRUE(Cp936ToUtf8(kShuju + kJou, utf8));
  EXPECT_EQ(utf8, "数据乗");
  ASSERT_TRUE(Utf8ToCp936(utf8, back));
  EXPECT_EQ(back, kShuju + kJou);
  EXPECT_FALSE(Cp936ToUtf8("\x81", utf8));              // a lone lead byte
  EXPECT_FALSE(Utf8ToCp936("\xF0\x9F\x98\x80", back));  // an emoji: no GBK form
  EXPECT_FALSE(Utf8ToCp936("\xFF", back));              // not UTF-8
}

TEST(Win32CodepageTest, NativeFormKeepsBackslashes) {
  std::string native, path8;
  // The last byte of `kJou` equals a backslash and a real separator follows it, so a bytewise
  // reader would see two separators where there is one.
  ASSERT_TRUE(ToNativePath("C:\\" + kJou + "\\x.dat", native));
  EXPECT_EQ(native, "C:\\乗\\x.dat");
  // `substr(3)` drops `C:\`, which leaves `乗\x.dat` behind a prefix with forward slashes. The way
  // back must turn those into backslashes and leave the one already there.
  ASSERT_TRUE(FromNativePath("C:/a/" + native.substr(3), path8));
  EXPECT_EQ(path8, "C:\\a\\" + kJou + "\\x.dat");
}

TEST(Win32FilesTest, TrailByteBackslashNamesReachTheDiskWhole) {
  testing::TempDir dir;
  const std::string base = dir.Path8();
  const std::string folder = base + kJou + "\\" + kKi + "\\";
  ASSERT_TRUE(ForceDirectories(folder));
  ASSERT_TRUE(WriteWholeFile(folder + kShuju + kJou + ".txt", "data"));
  // One whole name is expected at each level; a path split at the trail byte would leave a
  // different folder here.
  EXPECT_EQ(Listing(base), std::set<std::wstring>{L"乗"});
  EXPECT_EQ(Listing(base + kJou + "\\"), std::set<std::wstring>{L"嘰"});
  EXPECT_EQ(Listing(folder), std::set<std::wstring>{L"数据乗.txt"});
  std::string content;
  ASSERT_TRUE(ReadWholeFile(folder + kShuju + kJou + ".txt", content));
  EXPECT_EQ(content, "data");
  // The file part ends in a trail byte that looks like a separator. Cutting at the last backslash
  // byte would return the whole path instead of `folder`.
  EXPECT_EQ(ExtractFilePath(folder + kShuju + kJou), folder);
  EXPECT_TRUE(RemoveTree(base + kJou));
  EXPECT_TRUE(Listing(base).empty());
}

TEST(Win32FilesTest, UnconvertibleNamesFailWithoutTouchingTheDisk) {
  testing::TempDir dir;
  const std::string bad = dir.Path8() + "x\xFF";  // 0xFF starts no character
  EXPECT_FALSE(WriteWholeFile(bad, "data"));
  EXPECT_FALSE(ForceDirectories(bad + "\\"));
  EXPECT_FALSE(FileExists(bad));
  // An empty folder also rules out a file created under a substitute name.
  EXPECT_TRUE(Listing(dir.Path8()).empty());
}

TEST(Win32FilesTest, ReadOnlyAttributeStandsForTheWriteBits) {
  testing::TempDir dir;
  const std::string file = dir.Path8() + "ver.ini";
  ASSERT_TRUE(WriteWholeFile(file, "[app]\r\n"));
  uint32_t mode = 0;
  ASSERT_TRUE(GetFileMode(file, mode));
  EXPECT_EQ(mode, 0666u);
  ASSERT_TRUE(SetFileMode(file, 0444));
  EXPECT_TRUE(GetFileAttributesW(Wide(file).c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(GetFileMode(file, mode));
  EXPECT_EQ(mode, 0444u);
  // That the attribute refuses writes is the system's part; wine running
  // as root does not enforce it. A delete refuses it everywhere.
  EXPECT_FALSE(RemoveFile(file));
  EXPECT_TRUE(RemoveTree(file));  // as a shell delete does
  EXPECT_FALSE(PathExists(file));
}

TEST(Win32FilesTest, RenameReplacesAndLinksShareContent) {
  testing::TempDir dir;
  const std::string a = dir.Path8() + "a.dat", b = dir.Path8() + kJou + ".dat";
  ASSERT_TRUE(WriteWholeFile(a, "new"));
  ASSERT_TRUE(WriteWholeFile(b, "old"));
  // The link holds on to the old content. A rename that swaps the directory entry leaves
  // `backup.dat` at "old", while one that wrote into `b` would change both names to "new".
  ASSERT_TRUE(HardLinkFile(b, dir.Path8() + "backup.dat"));
  ASSERT_TRUE(RenameFile(a, b));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(b, content));
  EXPECT_EQ(content, "new");
  ASSERT_TRUE(ReadWholeFile(dir.Path8() + "backup.dat", content));
  EXPECT_EQ(content, "old");
  EXPECT_FALSE(FileExists(a));
  EXPECT_FALSE(RemoveFile(dir.Path8()));  // files only
  EXPECT_FALSE(FileExists(dir.Path8()));
  EXPECT_TRUE(DirectoryExists(dir.Path8()));
}

TEST(Win32FilesTest, CopyReplacesContentAndFreeSpaceIsKnown) {
  testing::TempDir dir;
  const std::string src = dir.Path8() + "src.bin", dst = dir.Path8() + "dst.bin";
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteWholeFile(src, big));
  // The target starts 100000 bytes longer than the source, so a copy that failed to cut it short
  // would leave a tail of `x`.
  ASSERT_TRUE(WriteWholeFile(dst, std::string(300000, 'x')));
  ASSERT_TRUE(CopyRegularFile(src, dst));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dst, content));
  EXPECT_EQ(content, big);
  EXPECT_FALSE(CopyRegularFile(dir.Path8() + "missing", dst));
  EXPECT_FALSE(CopyRegularFile(dir.Path8(), dst));  // a folder is no file
  EXPECT_GT(FreeSpace(dst), 0);
  EXPECT_GT(FreeSpace(dir.Path8()), 0);
}

TEST(Win32FilesTest, AbsolutePathsHaveADriveOrALeadingBackslash) {
  struct Case {
    const char* label;
    std::string path8;
    bool absolute;
  } cases[] = {
      {"drive", "C:\\host\\settings.ini", true},
      {"drive in lower case", "z:\\x", true},
      {"UNC name", "\\\\server\\share\\a.ini", true},
      {"root of the current drive", "\\a.ini", true},
      {"relative", "settings.ini", false},
      {"relative in a folder", "cfg\\settings.ini", false},
      {"drive-relative", "C:settings.ini", false},
      {"GBK lead byte before a colon", "\xB0:\\x", false},
  };
  // `C:settings.ini` counts as relative because it depends on the current folder of drive C,
  // whereas `\a.ini` is accepted although it depends on the current drive.
  for (const Case& c : cases) EXPECT_EQ(IsAbsolutePath(c.path8), c.absolute) << c.label;
}

TEST(Win32FilesTest, ExecutableDirIsThisProgramsFolder) {
  const std::string dir = ExecutableDir();
  // Must stop the test on an empty result, since `back()` on an empty string is undefined.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  // Ties the test to the name of its own executable: renaming the program means changing this
  // string.
  EXPECT_TRUE(FileExists(dir + "win32_files_test.exe"));
}

}  // namespace
}  // namespace kestrel::platform
