#include "support/path_check.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

TEST(PathCheckTest, RelativePaths) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"a.dat", true},
      {"data\\maps\\a.bin", true},
      {"\xCA\xFD\xBE\xDD\\x.txt", true},  // GBK folder name
      {"\x81\x5C"
       "a.txt",
       true},  // trail byte 0x5C is no separator
      {"a b.txt", true},
      {"...\\x", true},  // a name made of three dots is a name
      {"", false},
      {"\\a.dat", false},
      {"/a.dat", false},
      {"a/b.dat", false},
      {"C:\\x.dat", false},
      {"C:x.dat", false},
      {"..\\x.dat", false},
      {"a\\..\\..\\x", false},
      {"a\\.\\x", false},
      {"a\\\\x", false},
      {"a\\", false},
      {"..", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x7F", false},
      {"a\x81", false},  // lone lead byte at the end
      {std::string(260, 'a'), false},
      {std::string(259, 'a'), true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

TEST(PathCheckTest, FileNames) {
  EXPECT_TRUE(IsSafeFileName("host.exe"));
  EXPECT_TRUE(IsSafeFileName("\x81\x5C.exe"));
  EXPECT_FALSE(IsSafeFileName("bin\\host.exe"));
  EXPECT_FALSE(IsSafeFileName(".."));
  EXPECT_FALSE(IsSafeFileName(""));
}

}  // namespace
}  // namespace kestrel
