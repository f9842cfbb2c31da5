// TUpdate::BuildChangeList over real files under a temporary BaseDir.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "support/md5_digest.h"
#include "testing/recording_target.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"

namespace kestrel {
namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

class ChangeListTest : public ::testing::Test {
 protected:
  // Writes update.dat (code page 936 bytes) and builds the list from it.
  std::vector<std::string> Build(const std::string& update_dat) {
    dir.Write("UpdateTemp/update.dat", update_dat);
    platform::TIniFile ini(engine.GetTempDir() + "update.dat");
    std::vector<std::string> keys;
    ini.ReadSection("update", keys);
    engine.BuildChangeList(keys, ini);
    std::vector<std::string> names;
    for (const ChangeItem& item : engine.GetChangeList()) names.push_back(item.first);
    return names;
  }
  const ChangeEntry& Entry(size_t i) const { return *engine.GetChangeList().at(i).second; }

  testing::TempDir dir;
  testing::RecordingTarget target;
  TUpdate engine{&target, dir.Path8()};
};

using Names = std::vector<std::string>;

TEST_F(ChangeListTest, CurrentFilesAreLeftOutHoweverTheirDigestIsWritten) {
  dir.Write("plain.bin", "abc");
  dir.Write("lower.bin", "abc");
  dir.Write("blanks.bin", "abc");
  dir.Write("mixed.bin", "abc");
  const std::string md5 = Md5OfBytes("abc");
  EXPECT_EQ(Build("[update]\nplain.bin=" + Upper(md5) + "\nlower.bin=" + md5 + "\nblanks.bin= \t" +
                  md5 + " \t\r\nmixed.bin=900150983CD24FB0d6963f7d28e17f72\n"),
            Names{});
}

TEST_F(ChangeListTest, MissingDifferingAndFolderKeysAreListed) {
  dir.Write("differs.bin", "abd");
  dir.Write("folder/inside.bin", "x");
  const std::string md5 = Md5OfBytes("abc");
  EXPECT_EQ(Build("[update]\nmissing.bin=" + md5 + "\nno_digest_missing.bin=\ndiffers.bin=" + md5 +
                  "\nfolder=" + md5 + "\n"),
            (Names{"missing.bin", "no_digest_missing.bin", "differs.bin", "folder"}));
}

// A file whose digest is empty (empty or unreadable) matches an empty
// listed digest and nothing else; a file with content never matches one.
TEST_F(ChangeListTest, EmptyDigestsOnEitherSide) {
  dir.Write("empty_none.bin", "");
  dir.Write("empty_listed.bin", "");
  dir.Write("full_none.bin", "abc");
  EXPECT_EQ(
      Build("[update]\nempty_none.bin=\nempty_listed.bin=" + Md5OfBytes("") + "\nfull_none.bin=\n"),
      (Names{"empty_listed.bin", "full_none.bin"}));
}

TEST_F(ChangeListTest, OrderIsThatOfTheSectionNotTheAlphabet) {
  EXPECT_EQ(Build("[other]\na=1\n[update]\nzeta.bin=\nalpha.bin=\nmid\\dle.bin=\nbeta.bin=\n"),
            (Names{"zeta.bin", "alpha.bin", "mid\\dle.bin", "beta.bin"}));
}

TEST_F(ChangeListTest, NoOrEmptySectionGivesAnEmptyList) {
  EXPECT_EQ(Build("[close]\nhost.exe=\n"), Names{});
  EXPECT_EQ(Build("[update]\n[close]\nhost.exe=\n"), Names{});
  EXPECT_TRUE(Build("").empty());
}

TEST_F(ChangeListTest, EntriesCarryTheNameAndTheNormalisedDigestZeroFilled) {
  Build("[update]\ndata\\maps\\a.bin=  900150983cd24fb0d6963f7d28e17f72 \nb.bin=\n");
  ASSERT_EQ(engine.GetChangeList().size(), 2u);
  const ChangeEntry& a = Entry(0);
  EXPECT_STREQ(a.Name, "data\\maps\\a.bin");
  EXPECT_STREQ(a.Digest, "900150983CD24FB0D6963F7D28E17F72");
  for (size_t i = strlen(a.Name); i < sizeof a.Name; ++i) ASSERT_EQ(a.Name[i], 0);
  for (size_t i = strlen(a.Digest); i < sizeof a.Digest; ++i) ASSERT_EQ(a.Digest[i], 0);
  EXPECT_STREQ(Entry(1).Name, "b.bin");
  EXPECT_STREQ(Entry(1).Digest, "");
}

// Code page 936 names: "数据\文件.bin", and a name whose second byte is a
// trail byte 0x5C ("\x81\x5C"), which is no folder separator.
TEST_F(ChangeListTest, ChineseNamesAreFoundOnDisk) {
  dir.Write("数据/文件.bin", "abc");
  const std::string gbk = "\xCA\xFD\xBE\xDD\\\xCE\xC4\xBC\xFE.bin";
  const std::string trail = "\x81\x5C.bin";
  EXPECT_EQ(Build("[update]\n" + gbk + "=" + Md5OfBytes("abc") + "\n" + trail + "=" +
                  Md5OfBytes("abc") + "\n"),
            Names{trail});
}

// Keys that would leave BaseDir, and texts that do not fit a field, are
// listed without a look at the disk (a matching file outside does not make
// them current) and with an all-zero entry that the download refuses.
TEST_F(ChangeListTest, UnsafeAndOversizedKeysAreListedAsRefused) {
  TUpdate nested(&target, dir.Path8() + "base\\");
  dir.Write("x.bin", "abc");  // the file "..\\x.bin" names from base
  dir.Write("base/ok.bin", "abc");
  // 259 bytes fit; one more does not (file names on disk stay short).
  const std::string folders = std::string(100, 'k') + "\\" + std::string(100, 'k') + "\\";
  const std::string key259 = folders + std::string(57, 'k');
  const std::string long_key = folders + std::string(58, 'k');
  dir.Write(
      "base/" + std::string(100, 'k') + "/" + std::string(100, 'k') + "/" + std::string(57, 'k'),
      "abc");
  const std::string md5 = Md5OfBytes("abc");
  const std::string absolute = dir.Path8() + "x.bin";
  dir.Write("base/UpdateTemp/update.dat", "[update]\n..\\x.bin=" + md5 + "\n" + absolute + "=" +
                                              md5 + "\n" + key259 + "=" + md5 + "\n" + long_key +
                                              "=" + md5 + "\nok.bin=" + std::string(300, 'A') +
                                              "\nsub\\\\x.bin=" + md5 + "\n");
  platform::TIniFile ini(nested.GetTempDir() + "update.dat");
  std::vector<std::string> keys;
  ini.ReadSection("update", keys);
  nested.BuildChangeList(keys, ini);

  const Names refused{"..\\x.bin", absolute, long_key, "ok.bin", "sub\\\\x.bin"};
  ASSERT_EQ(nested.GetChangeList().size(), refused.size());
  ChangeEntry zero{};
  for (size_t i = 0; i < refused.size(); ++i) {
    const ChangeItem& item = nested.GetChangeList()[i];
    EXPECT_EQ(item.first, refused[i]);
    EXPECT_EQ(std::memcmp(item.second.get(), &zero, sizeof zero), 0) << refused[i];
  }
}

// Many files, half current: the list is the same, in section order,
// whether the build may use every processor or only one.
TEST_F(ChangeListTest, OrderDoesNotDependOnTheNumberOfThreads) {
  std::string update_dat = "[update]\n";
  Names expected;
  for (int i = 0; i < 400; ++i) {
    // Names run backwards and sizes vary, so workers finish out of order.
    std::string name = std::to_string(1000 - i) + ".bin";
    std::string content(static_cast<size_t>((i * 7919) % 20000) + 1,
                        static_cast<char>('a' + i % 26));
    dir.Write(name, content);
    bool current = i % 2 == 0;
    update_dat += name + "=" + (current ? Md5OfBytes(content) : Md5OfBytes(content + "!")) + "\n";
    if (!current) expected.push_back(name);
  }
  EXPECT_EQ(Build(update_dat), expected);

  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  TUpdate single(&target, dir.Path8());
  platform::TIniFile ini(single.GetTempDir() + "update.dat");
  std::vector<std::string> keys;
  ini.ReadSection("update", keys);
  single.BuildChangeList(keys, ini);
  sched_setaffinity(0, sizeof all, &all);
  Names names;
  for (const ChangeItem& item : single.GetChangeList()) names.push_back(item.first);
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace kestrel
