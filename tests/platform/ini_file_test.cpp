/*
 * Checks how TIniFile reads strings, integers and key lists from ini text, and how its writer
 * changes a file. Most tests are tables: the fixture puts each row's text into a temporary folder,
 * a TIniFile opens it, and the answer or the resulting bytes are compared. Reading and writing
 * share the same name rules, with ASCII case ignored and double-byte characters compared exactly.
 * The writer tests also look at the file on disk, since it must keep unrelated bytes, the
 * permissions and, after a refusal, the whole content. A last test covers THashedStringList, which
 * looks names up by the same case rule.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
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
  // Returns the path in the 8-bit form that TIniFile takes, while the folder object itself is
  // given the plain name.
  std::string Put(const std::string& name, const std::string& content) {
    dir_.Write(name, content);
    return dir_.Path8() + name;
  }
  // Each test gets a new fixture and so an empty folder, which lets tests reuse file names.
  testing::TempDir dir_;
};

// A key that is present but blank yields an empty string; DEF comes back only when the key or
// section is not found. Sections of the same name act as one, and the first key wins: with a=1 in
// [s] and a=4 in a later [S], the answer is 1. An unclosed "[t" starts no section, so the key
// below it still belongs to [s].
TEST_F(IniFileTest, ReadsStringsByTheRules) {
  const struct {
    const char* name;
    std::string content, section, key, expected;
  } cases[] = {
      {"crlf", "[app]\r\nver=1.0\r\n", "app", "ver", "1.0"},
      {"lf", "[app]\nver=1.0\n", "app", "ver", "1.0"},
      {"no_final_line_end", "[app]\nver=1.0", "app", "ver", "1.0"},
      {"case_and_blanks", "[APP]\r\n  Ver \t=  1.0 \t\r\n", "app", "vER", "1.0"},
      {"text_after_the_bracket", "  [ app ]  trailing\nver=1\n", "app", "ver", "1"},
      {"blank_not_the_default", "[app]\nver=\n", "app", "ver", ""},
      {"blanks_only", "[app]\nver=   \n", "app", "ver", ""},
      {"equals_in_the_value", "[app]\nver=a=b\n", "app", "ver", "a=b"},
      {"quotes_kept", "[app]\nver=\"1.0\"\n", "app", "ver", "\"1.0\""},
      {"utf8_mark", "\xEF\xBB\xBF[app]\r\nver=2\r\n", "app", "ver", "2"},
      {"code_page_936", "[" + kShuJu + "]\n" + kWenJian + "=" + kShuJu + " \n", kShuJu, kWenJian,
       kShuJu},
      {"trail_bytes_are_not_letters", "[\x81\x41]\nk=v\n", "\x81\x61", "k", "DEF"},
      {"trail_byte_in_a_key", "[s]\n\x81\x41=v\n", "s", "\x81\x41", "v"},
      {"trail_byte_bracket", "[\x81\x5D]\nk=v\n", "\x81\x5D", "k", "v"},
      {"first_key_counts", "[s]\na=1\na=2\n", "s", "a", "1"},
      {"repeated_section_adds", "[s]\na=1\n[t]\nb=2\n[S]\nb=3\na=4\n", "s", "b", "3"},
      {"repeated_section_first_key", "[s]\na=1\n[t]\nb=2\n[S]\nb=3\na=4\n", "s", "a", "1"},
      {"unclosed_bracket_ignored", "[s]\n[t\nk=v\n", "s", "k", "v"},
      {"before_any_section", "k=v\n[s]\n", "s", "k", "DEF"},
      {"comment", "[s]\n;k=v\n", "s", ";k", "DEF"},
      {"no_such_section", "[s]\nk=v\n", "t", "k", "DEF"},
      {"no_such_key", "[s]\nk=v\n", "s", "x", "DEF"},
      {"empty_file", "", "s", "k", "DEF"},
  };
  for (const auto& c : cases) {
    TIniFile ini(Put(std::string(c.name) + ".ini", c.content));
    EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), c.expected) << c.name;
  }
  TIniFile missing(dir_.Path8() + "absent.ini");
  // A missing file reads like an empty one, and the default is handed back untrimmed, unlike a
  // value from a file.
  EXPECT_EQ(missing.ReadString("s", "k", " spaced default "), " spaced default ");
  EXPECT_FALSE(missing.SectionExists("s"));
}

// The whole trimmed value has to be a number, so "12abc" and "1 2" give the default. Values out of
// range do too instead of wrapping: 0x7FFFFFFF is INT_MAX, and 0x80000000, one more, gives -7. No
// row expects a parsed -7, so the default cannot pass for a parsed number.
TEST_F(IniFileTest, ReadsIntegersOrTheDefault) {
  // Each row is one key of section [n], named by the row; it is read back
  // in upper case ("N", "DECIMAL"), since names match without case.
  const struct {
    std::string name;
    const char* value;
    int expected;
  } cases[] = {
      {"decimal", "42", 42},
      {"blanks_around", " 42 ", 42},
      {"hex", "0x1F", 31},
      {"hex_upper_x", "0X1f", 31},
      {"trailing_letters", "12abc", -7},
      {"empty", "", -7},
      {"minus", "-5", -5},
      {"plus", "+5", 5},
      {"leading_zero_not_octal", "010", 10},
      {"hex_without_digits", "0x", -7},
      {"hex_with_minus", "0x-1", -7},
      {"hex_with_plus", "0x+1", -7},
      {"minus_hex", "-0x10", -7},
      {"letters", "abc", -7},
      {"two_numbers", "1 2", -7},
      {"two_signs", "+-1", -7},
      {"too_big", "99999999999", -7},
      {"hex_int_max", "0x7FFFFFFF", INT_MAX},
      {"hex_past_int_max", "0x80000000", -7},
      {"int_min", "-2147483648", INT_MIN},
  };
  std::string content = "[n]\n";
  for (const auto& c : cases) content += c.name + "=" + c.value + "\n";
  TIniFile ini(Put("n.ini", content));
  for (const auto& c : cases) {
    std::string key = c.name;
    // The cast matters because toupper is undefined for negative char values.
    for (char& ch : key) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ini.ReadInteger("N", key, -7), c.expected) << c.name;
  }
  EXPECT_EQ(ini.ReadInteger("n", "missing", 9), 9);
}

// A key is listed at its first place and in its first spelling: A=1, b=2, a=3 gives A and b. Lines
// without an equals sign, with an empty name or starting with a semicolon are no keys.
TEST_F(IniFileTest, ListsKeysInFileOrderOnce) {
  const struct {
    const char* name;
    std::string content, section;
    std::vector<std::string> keys;
  } cases[] = {
      {"crlf", "[u]\r\nb\\x.dll=1\r\na.exe=2\r\n", "U", {"b\\x.dll", "a.exe"}},
      {"first_spelling_once", "[u]\nA=1\nb=2\na=3\n", "u", {"A", "b"}},
      {"repeated_section", "[u]\na=1\n[v]\nz=1\n[U]\nc=2\nA=3\n", "u", {"a", "c"}},
      {"junk_lines_skipped", "[u]\njunk\n\n=x\n ; c=1\nk = v\n", "u", {"k"}},
      {"code_page_936",
       "[u]\n" + kShuJu + "\\" + kWenJian + ".txt=1\n",
       "u",
       {kShuJu + "\\" + kWenJian + ".txt"}},
      {"empty_section", "[u]\n", "u", {}},
      {"no_such_section", "[v]\nk=1\n", "u", {}},
  };
  for (const auto& c : cases) {
    TIniFile ini(Put(std::string(c.name) + ".ini", c.content));
    // The leftover entry shows that ReadSection replaces the list, also when the section is empty
    // or absent.
    std::vector<std::string> keys = {"stale"};
    ini.ReadSection(c.section, keys);
    EXPECT_EQ(keys, c.keys) << c.name;
  }
  TIniFile ini(Put("e.ini", "[u]\n[w]\nk=1\n"));
  // A section without keys still exists, although ReadSection gives the same empty list for it as
  // for an absent one.
  EXPECT_TRUE(ini.SectionExists("U"));
  EXPECT_FALSE(ini.SectionExists("v"));
  EXPECT_TRUE(ini.ValueExists("W", "K"));
  EXPECT_FALSE(ini.ValueExists("u", "k"));
}

// An existing key has only its value bytes replaced, so "ver = 1.0 " keeps its blanks. A new key
// goes into the last section of that name, after its last key and before the blank lines that
// follow. Added lines take the line end the file already uses, and an empty file gets CRLF. A last
// line without an end is given one before anything is added after it.
TEST_F(IniFileTest, WriterChangesOnlyWhatItMust) {
  const struct {
    const char* name;
    std::string before, section, key, value, after;
  } cases[] = {
      {"value_replaced_in_place", "[app]\r\nver = 1.0 \r\nother=2\r\n", "app", "ver", "2.0",
       "[app]\r\nver = 2.0 \r\nother=2\r\n"},
      {"blank_value_filled", "; top\n[APP]\nVer=\n", "app", "ver", "3", "; top\n[APP]\nVer=3\n"},
      {"last_line_without_end", "[app]\r\nver=1", "app", "ver", kShuJu, "[app]\r\nver=" + kShuJu},
      {"utf8_mark_kept", "\xEF\xBB\xBF[app]\r\nver=1\r\n", "app", "ver", "2",
       "\xEF\xBB\xBF[app]\r\nver=2\r\n"},
      {"new_key_before_blank_lines", "[app]\r\na=1\r\n\r\n[b]\r\nx=1\r\n", "app", "ver", "2",
       "[app]\r\na=1\r\nver=2\r\n\r\n[b]\r\nx=1\r\n"},
      {"new_key_in_empty_section", "[app]\n[b]\n", "app", "ver", "2", "[app]\nver=2\n[b]\n"},
      {"new_key_after_unended_line", "[app]\na=1", "app", "ver", "2", "[app]\na=1\nver=2\n"},
      {"new_key_in_last_of_repeated", "[app]\na=1\n[b]\n[app]\nc=1\n\n", "app", "ver", "2",
       "[app]\na=1\n[b]\n[app]\nc=1\nver=2\n\n"},
      {"new_section_crlf", "[b]\r\nx=1\r\n", "app", "ver", "2", "[b]\r\nx=1\r\n[app]\r\nver=2\r\n"},
      {"new_section_lf_unended", "[b]\nx=1", "app", "ver", "2", "[b]\nx=1\n[app]\nver=2\n"},
      {"empty_file", "", "app", "ver", "2", "[app]\r\nver=2\r\n"},
  };
  for (const auto& c : cases) {
    std::string name = std::string(c.name) + ".ini";
    std::string path = Put(name, c.before);
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteString(c.section, c.key, c.value)) << c.name;
    EXPECT_EQ(dir_.Read(name), c.after) << c.name;
    // The object that wrote must see its own change; the next line uses a new object, which has
    // only the file to go by.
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
  // 0640 differs from the 0644 of a newly created file, so a replacement that forgot to carry the
  // mode over would be noticed.
  ASSERT_TRUE(SetFileMode(path, 0640));
  ASSERT_TRUE(TIniFile(path).WriteString("app", "ver", "2"));
  ASSERT_TRUE(GetFileMode(path, mode));
  EXPECT_EQ(mode, 0640u);
  // The temporary file beside the target must be gone after a successful write.
  EXPECT_FALSE(dir_.Exists("mode.ini.kestrel-new"));
}

TEST_F(IniFileTest, WriterNeverWritesThroughALinkAtItsTemporaryName) {
  std::string path = Put("v.ini", "[app]\nver=1\n");
  dir_.Write("victim", "precious");
  // The link sits where the writer puts its temporary file. Opening that name in the ordinary way
  // would follow the link and overwrite the victim; instead the link is gone afterwards and the
  // new text is in v.ini.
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
  // On POSIX a file's own mode does not stop a rename over it, so a writer that replaces files has
  // to honour the read-only mode itself.
  ASSERT_TRUE(SetFileMode(read_only, 0444));
  EXPECT_FALSE(TIniFile(read_only).WriteString("app", "ver", "2"));
  EXPECT_EQ(dir_.Read("ro.ini"), content);

  EXPECT_FALSE(TIniFile(dir_.Path8() + "no\\such\\v.ini").WriteString("app", "ver", "2"));
  // The failed write must not have created the missing folders either.
  EXPECT_FALSE(dir_.Exists("no"));
  dir_.Write("folder/x", "");
  EXPECT_FALSE(TIniFile(dir_.Path8() + "folder").WriteString("app", "ver", "2"));

  std::string path = Put("bad.ini", content);
  TIniFile ini(path);
  // Each of these would read back as something else. A line break would start a new line, here
  // even a new section; key "a=b" with value 1 would read as key a with value "b=1"; "a]b" would
  // end the section name at a; a leading semicolon makes a comment; and an empty key is skipped by
  // the reader.
  const struct {
    const char *section, *key, *value;
  } bad[] = {
      {"app", "ver", "1\r\n[evil]"}, {"app", "ver", "x\ny"}, {"app", "a=b", "1"}, {"app", "", "1"},
      {"a]b", "ver", "1"},           {"app", ";ver", "1"},   {"a\nb", "ver", "1"}};
  for (const auto& b : bad) EXPECT_FALSE(ini.WriteString(b.section, b.key, b.value)) << b.key;
  EXPECT_EQ(dir_.Read("bad.ini"), content);
  // The same object made all the refused calls, so this shows that none of them changed what it
  // holds in memory.
  EXPECT_EQ(ini.ReadString("app", "ver", ""), "1");
}

// "ALPHA" repeats "Alpha", so a lookup gives 0 and never 2, yet Count() still includes the repeat.
// The last entry differs from 0x81 0x61 only in a trail byte that looks like a letter, and case
// folding must not join the two.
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
