#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/files.h"
#include "platform/hashed_string_list.h"
#include "testing/temp_dir.h"

namespace kestrel::platform {
namespace {

// "数据" and "文件" in code page 936; "\x81\x41" and "\x81\x61" are two
// different characters whose trail bytes look like 'A' and 'a'; "\x81\x5D"
// has a closing bracket as its trail byte.
const std::string kShuJu = "\xCA\xFD\xBE\xDD";
const std::string kWenJian = "\xCE\xC4\xBC\xFE";

class IniFileTest : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& content) {
    dir_.Write(name, content);
    return dir_.Path8() + name;
  }
  testing::TempDir dir_;
};

TEST_F(IniFileTest, ReadsStringsByTheRules) {
  const struct {
    std::string content, section, key, expected;
  } cases[] = {
      {"[app]\r\nver=1.0\r\n", "app", "ver", "1.0"},
      {"[app]\nver=1.0\n", "app", "ver", "1.0"},
      {"[app]\nver=1.0", "app", "ver", "1.0"},  // no final line end
      {"[APP]\r\n  Ver \t=  1.0 \t\r\n", "app", "vER", "1.0"},
      {"  [ app ]  trailing\nver=1\n", "app", "ver", "1"},
      {"[app]\nver=\n", "app", "ver", ""},     // blank, not the default
      {"[app]\nver=   \n", "app", "ver", ""},  // blanks only
      {"[app]\nver=a=b\n", "app", "ver", "a=b"},
      {"[app]\nver=\"1.0\"\n", "app", "ver", "\"1.0\""},
      {"\xEF\xBB\xBF[app]\r\nver=2\r\n", "app", "ver", "2"},
      {"[" + kShuJu + "]\n" + kWenJian + "=" + kShuJu + " \n", kShuJu, kWenJian, kShuJu},
      {"[\x81\x41]\nk=v\n", "\x81\x61", "k", "DEF"},  // trail bytes are not letters
      {"[s]\n\x81\x41=v\n", "s", "\x81\x41", "v"},
      {"[\x81\x5D]\nk=v\n", "\x81\x5D", "k", "v"},  // a trail-byte bracket
      {"[s]\na=1\na=2\n", "s", "a", "1"},           // first one counts
      {"[s]\na=1\n[t]\nb=2\n[S]\nb=3\na=4\n", "s", "b", "3"},
      {"[s]\na=1\n[t]\nb=2\n[S]\nb=3\na=4\n", "s", "a", "1"},
      {"[s]\n[t\nk=v\n", "s", "k", "v"},  // an unclosed bracket line is ignored
      {"k=v\n[s]\n", "s", "k", "DEF"},    // before any section
      {"[s]\n;k=v\n", "s", ";k", "DEF"},  // a comment
      {"[s]\nk=v\n", "t", "k", "DEF"},
      {"[s]\nk=v\n", "s", "x", "DEF"},
      {"", "s", "k", "DEF"},
  };
  int n = 0;
  for (const auto& c : cases) {
    TIniFile ini(Put("r" + std::to_string(n++) + ".ini", c.content));
    EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), c.expected) << c.content;
  }
  TIniFile missing(dir_.Path8() + "absent.ini");
  EXPECT_EQ(missing.ReadString("s", "k", " spaced default "), " spaced default ");
  EXPECT_FALSE(missing.SectionExists("s"));
}

TEST_F(IniFileTest, ReadsIntegersOrTheDefault) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"42", 42},          {" 42 ", 42},
      {"0x1F", 31},        {"0X1f", 31},
      {"12abc", -7},       {"", -7},
      {"-5", -5},          {"+5", 5},
      {"010", 10},         {"0x", -7},
      {"0x-1", -7},        {"0x+1", -7},
      {"-0x10", -7},       {"abc", -7},
      {"1 2", -7},         {"+-1", -7},
      {"99999999999", -7}, {"0x7FFFFFFF", INT_MAX},
      {"0x80000000", -7},  {"-2147483648", INT_MIN},
  };
  std::string content = "[n]\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    content += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
  }
  TIniFile ini(Put("n.ini", content));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ini.ReadInteger("N", "K" + std::to_string(i), -7), cases[i].expected)
        << cases[i].value;
  }
  EXPECT_EQ(ini.ReadInteger("n", "missing", 9), 9);
}

TEST_F(IniFileTest, ListsKeysInFileOrderOnce) {
  const struct {
    std::string content, section;
    std::vector<std::string> keys;
  } cases[] = {
      {"[u]\r\nb\\x.dll=1\r\na.exe=2\r\n", "U", {"b\\x.dll", "a.exe"}},
      {"[u]\nA=1\nb=2\na=3\n", "u", {"A", "b"}},
      {"[u]\na=1\n[v]\nz=1\n[U]\nc=2\nA=3\n", "u", {"a", "c"}},
      {"[u]\njunk\n\n=x\n ; c=1\nk = v\n", "u", {"k"}},
      {"[u]\n" + kShuJu + "\\" + kWenJian + ".txt=1\n", "u", {kShuJu + "\\" + kWenJian + ".txt"}},
      {"[u]\n", "u", {}},
      {"[v]\nk=1\n", "u", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    TIniFile ini(Put("l" + std::to_string(n++) + ".ini", c.content));
    std::vector<std::string> keys = {"stale"};
    ini.ReadSection(c.section, keys);
    EXPECT_EQ(keys, c.keys) << c.content;
  }
  TIniFile ini(Put("e.ini", "[u]\n[w]\nk=1\n"));
  EXPECT_TRUE(ini.SectionExists("U"));
  EXPECT_FALSE(ini.SectionExists("v"));
  EXPECT_TRUE(ini.ValueExists("W", "K"));
  EXPECT_FALSE(ini.ValueExists("u", "k"));
}

TEST_F(IniFileTest, WriterChangesOnlyWhatItMust) {
  const struct {
    std::string before, section, key, value, after;
  } cases[] = {
      {"[app]\r\nver = 1.0 \r\nother=2\r\n", "app", "ver", "2.0",
       "[app]\r\nver = 2.0 \r\nother=2\r\n"},
      {"; top\n[APP]\nVer=\n", "app", "ver", "3", "; top\n[APP]\nVer=3\n"},
      {"[app]\r\nver=1", "app", "ver", kShuJu, "[app]\r\nver=" + kShuJu},
      {"\xEF\xBB\xBF[app]\r\nver=1\r\n", "app", "ver", "2", "\xEF\xBB\xBF[app]\r\nver=2\r\n"},
      {"[app]\r\na=1\r\n\r\n[b]\r\nx=1\r\n", "app", "ver", "2",
       "[app]\r\na=1\r\nver=2\r\n\r\n[b]\r\nx=1\r\n"},
      {"[app]\n[b]\n", "app", "ver", "2", "[app]\nver=2\n[b]\n"},
      {"[app]\na=1", "app", "ver", "2", "[app]\na=1\nver=2\n"},
      {"[app]\na=1\n[b]\n[app]\nc=1\n\n", "app", "ver", "2",
       "[app]\na=1\n[b]\n[app]\nc=1\nver=2\n\n"},
      {"[b]\r\nx=1\r\n", "app", "ver", "2", "[b]\r\nx=1\r\n[app]\r\nver=2\r\n"},
      {"[b]\nx=1", "app", "ver", "2", "[b]\nx=1\n[app]\nver=2\n"},
      {"", "app", "ver", "2", "[app]\r\nver=2\r\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "w" + std::to_string(n++) + ".ini";
    std::string path = Put(name, c.before);
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteString(c.section, c.key, c.value)) << c.before;
    EXPECT_EQ(dir_.Read(name), c.after) << c.before;
    EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), c.value);
    EXPECT_EQ(TIniFile(path).ReadString(c.section, c.key, "DEF"), c.value);
  }
}

TEST_F(IniFileTest, WriterCreatesAMissingFileAndKeepsPermissions) {
  TIniFile created(dir_.Path8() + "new.ini");
  ASSERT_TRUE(created.WriteString("app", "ver", "1"));
  EXPECT_EQ(dir_.Read("new.ini"), "[app]\r\nver=1\r\n");
  uint32_t mode = 0;
  ASSERT_TRUE(GetFileMode(dir_.Path8() + "new.ini", mode));
  EXPECT_EQ(mode, 0644u);

  std::string path = Put("mode.ini", "[app]\nver=1\n");
  ASSERT_TRUE(SetFileMode(path, 0640));
  ASSERT_TRUE(TIniFile(path).WriteString("app", "ver", "2"));
  ASSERT_TRUE(GetFileMode(path, mode));
  EXPECT_EQ(mode, 0640u);
  EXPECT_FALSE(dir_.Exists("mode.ini.kestrel-new"));
}

TEST_F(IniFileTest, WriterNeverWritesThroughALinkAtItsTemporaryName) {
  std::string path = Put("v.ini", "[app]\nver=1\n");
  dir_.Write("victim", "precious");
  ASSERT_EQ(symlink((dir_.Path() + "victim").c_str(), (dir_.Path() + "v.ini.kestrel-new").c_str()),
            0);
  ASSERT_TRUE(TIniFile(path).WriteString("app", "ver", "2"));
  EXPECT_EQ(dir_.Read("victim"), "precious");
  EXPECT_EQ(dir_.Read("v.ini"), "[app]\nver=2\n");
  EXPECT_FALSE(dir_.Exists("v.ini.kestrel-new"));
}

TEST_F(IniFileTest, WriterReportsFailureAndLeavesTheFile) {
  const std::string content = "[app]\r\nver=1\r\n";
  std::string read_only = Put("ro.ini", content);
  ASSERT_TRUE(SetFileMode(read_only, 0444));
  EXPECT_FALSE(TIniFile(read_only).WriteString("app", "ver", "2"));
  EXPECT_EQ(dir_.Read("ro.ini"), content);

  EXPECT_FALSE(TIniFile(dir_.Path8() + "no\\such\\v.ini").WriteString("app", "ver", "2"));
  EXPECT_FALSE(dir_.Exists("no"));
  dir_.Write("folder/x", "");
  EXPECT_FALSE(TIniFile(dir_.Path8() + "folder").WriteString("app", "ver", "2"));

  std::string path = Put("bad.ini", content);
  TIniFile ini(path);
  const struct {
    const char *section, *key, *value;
  } bad[] = {
      {"app", "ver", "1\r\n[evil]"}, {"app", "ver", "x\ny"}, {"app", "a=b", "1"}, {"app", "", "1"},
      {"a]b", "ver", "1"},           {"app", ";ver", "1"},   {"a\nb", "ver", "1"}};
  for (const auto& b : bad) EXPECT_FALSE(ini.WriteString(b.section, b.key, b.value)) << b.key;
  EXPECT_EQ(dir_.Read("bad.ini"), content);
  EXPECT_EQ(ini.ReadString("app", "ver", ""), "1");
}

TEST(HashedStringListTest, FindsTheFirstEntryIgnoringAsciiCase) {
  THashedStringList list({"Alpha", "beta", "ALPHA", "\x81\x41"});
  EXPECT_EQ(list.IndexOf("alpha"), 0);
  EXPECT_EQ(list.IndexOf("BETA"), 1);
  EXPECT_EQ(list.IndexOf("\x81\x41"), 3);
  EXPECT_EQ(list.IndexOf("\x81\x61"), -1);  // a different character
  EXPECT_EQ(list.IndexOf("gamma"), -1);
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_TRUE(SameTextAscii("abC\xCA\xFD", "ABc\xCA\xFD"));
  EXPECT_FALSE(SameTextAscii("ab", "abc"));
}

}  // namespace
}  // namespace kestrel::platform
