// The two forms of a release's server names: the code page 936 bytes as
// ever, or percent-encoded UTF-8 when update.dat says so.
#include "update/server_names.h"

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "testing/row_name.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

struct PathRow {
  const char* name;
  std::string name8;  // as update.dat lists it
  std::string cp936;  // the path in the default form
  std::string utf8;   // the path in the UTF-8 form
};

class ServerFilePathTest : public ::testing::TestWithParam<PathRow> {};

TEST_P(ServerFilePathTest, BothForms) {
  const PathRow& row = GetParam();
  std::string path;
  ASSERT_TRUE(ServerFilePath(row.name8, ServerNames::kCodePage936, path));
  EXPECT_EQ(path, row.cp936);
  ASSERT_TRUE(ServerFilePath(row.name8, ServerNames::kUtf8, path));
  EXPECT_EQ(path, row.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerFilePathTest,
    ::testing::Values(PathRow{"ascii", "app.exe", "app.exe", "app.exe"},
                      PathRow{"nested", "data\\maps\\a.bin", "data/maps/a.bin", "data/maps/a.bin"},
                      // The space is left to the client's own "%20" in the old form.
                      PathRow{"space_and_plus", "a b+c.dat", "a b+c.dat", "a%20b%2Bc.dat"},
                      // "更新.dat" and "数据\说明.txt" in code page 936.
                      PathRow{"chinese", "\xB8\xFC\xD0\xC2.dat", "\xB8\xFC\xD0\xC2.dat",
                              "%E6%9B%B4%E6%96%B0.dat"},
                      PathRow{"chinese_folder", "\xCA\xFD\xBE\xDD\\\xCB\xB5\xC3\xF7.txt",
                              "\xCA\xFD\xBE\xDD/\xCB\xB5\xC3\xF7.txt",
                              "%E6%95%B0%E6%8D%AE/%E8%AF%B4%E6%98%8E.txt"},
                      // A trail byte 0x5C is part of its character, never a separator.
                      PathRow{"trail_byte_backslash", "\x81\x5C.dat", "\x81\x5C.dat",
                              "%E4%B9%97.dat"}),
    testing::RowName());

TEST(ServerFilePath, ANameThatDoesNotConvertFailsInTheUtf8Form) {
  std::string path;
  EXPECT_FALSE(ServerFilePath("a\xFF", ServerNames::kUtf8, path));
}

struct SectionRow {
  const char* name;
  std::string description;
  ServerNames form;
};

class ServerNamesOfTest : public ::testing::TestWithParam<SectionRow> {};

TEST_P(ServerNamesOfTest, ReadsTheSection) {
  testing::TempDir dir;
  dir.Write("update.dat", "[update]\r\na.txt=00\r\n" + GetParam().description);
  platform::TIniFile ini(dir.Path8() + "update.dat");
  EXPECT_EQ(ServerNamesOf(ini), GetParam().form);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerNamesOfTest,
    ::testing::Values(SectionRow{"absent", "", ServerNames::kCodePage936},
                      SectionRow{"utf8", "[server]\r\nnames=utf8\r\n", ServerNames::kUtf8},
                      SectionRow{"upper_case", "[SERVER]\r\nNames=UTF8\r\n", ServerNames::kUtf8},
                      SectionRow{"cp936", "[server]\r\nnames=cp936\r\n", ServerNames::kCodePage936},
                      SectionRow{"unknown_value", "[server]\r\nnames=latin1\r\n",
                                 ServerNames::kCodePage936}),
    testing::RowName());

}  // namespace
}  // namespace kestrel
