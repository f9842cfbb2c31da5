// kestrel-publish release: what it lays out is read back by the updater's
// own HTTP client (through a real nginx) and INI reader.
#include "publish/release_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "net/Download.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/Md5.h"
#include "testing/nginx_server.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using publish::ReleaseOptions;
using testing::NginxServer;
using testing::TempDir;

std::string Gbk(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(platform::Utf8ToCp936(utf8, out)) << utf8;
  return out;
}

// Names that matter: nested folders, Chinese, a character whose second
// GBK byte is 0x5C (a backslash), a space (sent as %20).
const char* const kSourceFiles[][2] = {
    {"a.txt", "alpha\n"},
    {"bin/host", "#!/bin/sh\nexit 0\n"},
    {"数据/说明.txt", "说明文字\n"},
    {"数据/深/层/图.bin", "\x01\x02\x03"},
    {"乗.txt", "trail byte five-c\n"},
    {"read me.txt", "spaced\n"},
};

// The contents are C strings, so a table entry can hold control bytes such as 0x01 but would end
// at a zero byte.
void WriteSource(const TempDir& dir) {
  for (const auto& f : kSourceFiles) dir.Write(std::string("src/") + f[0], f[1]);
}

// Sets each list option plus the version file and the connection count, but no log file. The paths
// under `runset` and `remove` are not in the source folder, and publishing still has to succeed.
// The server root "www" does not exist yet; tests that expect a refusal rely on that.
ReleaseOptions FullOptions(const TempDir& dir, const std::string& name) {
  ReleaseOptions o;
  o.source_dir = dir.Path() + "src";
  o.name = name;
  o.out_root = dir.Path() + "www";
  o.close = {"host", "helper.exe"};
  o.remove = {"old/retired.txt", "旧.txt"};
  o.runset = {"bin/setup", "bin/setup2"};
  o.run = {"bin/host"};
  o.verfile = "版本.ini";
  o.connections = "3";
  return o;
}

// Fetches `url` with the updater's client into the temp folder; "" on failure.
std::string Fetch(const TempDir& dir, const std::string& url) {
  IEAdList client;
  client.SetUrl(url);
  std::string local = dir.Path8() + "fetched.tmp";
  // The failure text carries the URL, so a failed comparison shows which fetch went wrong.
  if (!client.Download(local)) return "<fetch failed: " + url + ">";
  return testing::ReadNative(dir.Path() + "fetched.tmp");
}

// Keeps the reader's order, and callers compare that order as well as the names.
std::vector<std::string> Keys(const platform::TIniFile& ini, const char* section) {
  std::vector<std::string> keys;
  ini.ReadSection(section, keys);
  return keys;
}

// For sections where the value carries the data. Each value is looked up again by its key, so two
// entries come back as two different values only if their keys differ.
std::vector<std::string> Values(const platform::TIniFile& ini, const char* section) {
  std::vector<std::string> values;
  for (const std::string& key : Keys(ini, section))
    values.push_back(ini.ReadString(section, key, ""));
  return values;
}

TEST(ReleaseCommandTest, TheUpdaterReadsBackWhatWasPublished) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx missing";
  TempDir dir;
  WriteSource(dir);
  std::string error;
  ASSERT_TRUE(publish::PublishRelease(FullOptions(dir, "版本 2"), error)) << error;

  NginxServer server(dir.Path() + "www");
  // The URL holds the code page 936 bytes of the name with its space left as it is; turning both
  // into a valid request is left to the client under test.
  const std::string release = server.BaseUrl() + Gbk("版本 2") + "/";
  // The description is copied out of fetched.tmp because the later fetches in this test overwrite
  // that file.
  testing::WriteNative(dir.Path() + "update.dat", Fetch(dir, release + "update.dat"));
  platform::TIniFile ini(dir.Path8() + "update.dat");

  std::vector<std::string> expected;
  for (const auto& f : kSourceFiles) {
    // Converted first, then replaced, so "bin/host" becomes "bin\host" while a slash or backslash
    // value inside a double-byte character is left alone.
    expected.push_back(platform::ReplaceSingleByte(Gbk(f[0]), '/', '\\'));
  }
  // Sorted after the conversion, since the order is that of the final bytes: '\' is 0x5C and sorts
  // after '.', whereas '/' is 0x2F and sorts next to it.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(Keys(ini, "update"), expected);
  for (const auto& f : kSourceFiles) {
    std::string name8 = platform::ReplaceSingleByte(Gbk(f[0]), '/', '\\');
    // Md5OfFile is given the path in its 8-bit form, so the native UTF-8 path is converted before
    // the call.
    std::string src8;
    platform::FromNativePath(dir.Path() + "src/" + f[0], src8);
    EXPECT_EQ(ini.ReadString("update", name8, ""), Md5OfFile(src8)) << f[0];
    // Guards the comparison above: a missing key reads as "", which would equal a digest that also
    // came back empty. An MD5 digest in hex has 32 digits.
    EXPECT_EQ(ini.ReadString("update", name8, "").size(), 32u) << f[0];
    // The download phase's URL: every backslash outside a double-byte
    // character turned into a slash.
    std::string url = release + "update/" + platform::ReplaceSingleByte(name8, '\\', '/');
    // 乗.txt puts the rule to the test: if its second byte 0x5C were turned into a slash, the
    // request would name a path that was never published.
    EXPECT_EQ(Fetch(dir, url), f[1]) << f[0];
  }
  // The sections differ in where the data sits: close and delete hold it in the keys, runset and
  // run in the values. Paths given with '/' come back with '\'.
  EXPECT_EQ(Keys(ini, "close"), (std::vector<std::string>{"host", "helper.exe"}));
  EXPECT_EQ(Keys(ini, "delete"), (std::vector<std::string>{"old\\retired.txt", Gbk("旧.txt")}));
  EXPECT_EQ(Values(ini, "runset"), (std::vector<std::string>{"bin\\setup", "bin\\setup2"}));
  EXPECT_EQ(Values(ini, "run"), (std::vector<std::string>{"bin\\host"}));
  EXPECT_EQ(ini.ReadString("verfile", "file", ""), Gbk("版本.ini"));
  EXPECT_EQ(ini.ReadInteger("server", "connections", 0), 3);
  // No log file was given, so the change log falls back to the release name and a line end.
  EXPECT_EQ(Fetch(dir, release + "log.dat"), Gbk("版本 2") + "\r\n");
}

TEST(ReleaseCommandTest, SameSourceGivesTheSameDescription) {
  TempDir dir;
  WriteSource(dir);
  ReleaseOptions o = FullOptions(dir, "v2");
  std::string error;
  ASSERT_TRUE(publish::PublishRelease(o, error)) << error;
  std::string first = testing::ReadNative(dir.Path() + "www/v2/update.dat");
  // A second, fresh root makes the comparison one between two full runs; the description must not
  // depend on where it is written.
  o.out_root = dir.Path() + "www2";
  ASSERT_TRUE(publish::PublishRelease(o, error)) << error;
  EXPECT_EQ(testing::ReadNative(dir.Path() + "www2/v2/update.dat"), first);
  // rfind from position 0 matches only at the start. It fixes the CRLF line end and puts a.txt
  // first among the sorted names.
  EXPECT_EQ(first.rfind("[update]\r\na.txt=", 0), 0u) << first;
}

TEST(ReleaseCommandTest, RepublishingReplacesTheReleaseWithNothingLeftOver) {
  TempDir dir;
  dir.Write("src/old.txt", "old");
  std::string error;
  ReleaseOptions o = FullOptions(dir, "v2");
  ASSERT_TRUE(publish::PublishRelease(o, error)) << error;
  // One file goes and one comes between the runs, so merging into the old folder would leave
  // old.txt behind.
  fs::remove(dir.Path() + "src/old.txt");
  dir.Write("src/new.txt", "new");
  ASSERT_TRUE(publish::PublishRelease(o, error)) << error;
  EXPECT_FALSE(dir.Exists("www/v2/update/old.txt"));
  EXPECT_EQ(dir.Read("www/v2/update/new.txt"), "new");
  int entries = 0;
  // Each existing entry adds one. The iterator also returns names with a leading dot, so a hidden
  // leftover folder would be counted.
  for (const auto& e : fs::directory_iterator(dir.Path() + "www")) entries += e.exists();
  EXPECT_EQ(entries, 1);  // no staging or old folder left beside it
}

// The input may be UTF-8 with or without a byte order mark, or code page 936 already. The mark is
// dropped, text already in the code page passes unchanged, and line ends stay as given, whether
// "\r\n" or "\n".
TEST(ReleaseCommandTest, ChangeLogIsStoredInCodePage936) {
  TempDir dir;
  dir.Write("src/a.txt", "a");
  const struct {
    std::string given;
    std::string stored;
  } cases[] = {
      {"修复\r\n", Gbk("修复\r\n")},
      {"\xEF\xBB\xBF"
       "修复\n",
       Gbk("修复\n")},
      {Gbk("已是代码页\n"), Gbk("已是代码页\n")},
  };
  // Each round publishes over the same release, so a log.dat kept from the round before would not
  // match.
  for (const auto& c : cases) {
    dir.Write("log.txt", c.given);
    ReleaseOptions o = FullOptions(dir, "v2");
    o.log_file = dir.Path() + "log.txt";
    std::string error;
    ASSERT_TRUE(publish::PublishRelease(o, error)) << error;
    EXPECT_EQ(dir.Read("www/v2/log.dat"), c.stored);
  }
}

// Every refusal names the offending file or option and leaves nothing
// behind, not even the server root it would have created.
TEST(ReleaseCommandTest, RefusesWhatTheUpdaterCouldNotFetchOrInstallSafely) {
  // `setup` changes either the source folder or the options, after both have been put into a state
  // that would publish. `message` is a part of the error that ties the refusal to its cause.
  const struct {
    const char* what;
    std::function<void(const TempDir&, ReleaseOptions&)> setup;
    const char* message;
  } cases[] = {
      {"empty file", [](const TempDir& d, ReleaseOptions&) { d.Write("src/empty", ""); },
       "src/empty: empty"},
      {"link",
       [](const TempDir& d, ReleaseOptions&) {
         // The target is a real file of the source, so the refusal concerns the link itself and
         // not a missing target.
         fs::create_symlink(d.Path() + "src/a.txt", d.Path() + "src/link");
       },
       "src/link: links"},
      {"not code page 936", [](const TempDir& d, ReleaseOptions&) { d.Write("src/😀.txt", "x"); },
       "code page 936"},
      {"not UTF-8", [](const TempDir& d, ReleaseOptions&) { d.Write("src/\xFF\xFE.txt", "x"); },
       "code page 936"},
      {"percent", [](const TempDir& d, ReleaseOptions&) { d.Write("src/100%.txt", "x"); },
       "unescaped"},
      {"equals sign", [](const TempDir& d, ReleaseOptions&) { d.Write("src/a=b.txt", "x"); },
       "'='"},
      {"case clash", [](const TempDir& d, ReleaseOptions&) { d.Write("src/A.TXT", "x"); },
       "letter case"},
      {"updater's folder",
       [](const TempDir& d, ReleaseOptions&) { d.Write("src/UpdateTemp/list.dat", "x"); },
       "UpdateTemp"},
      {"close with folder", [](const TempDir&, ReleaseOptions& o) { o.close = {"bin/host"}; },
       "--close bin/host"},
      {"delete outside", [](const TempDir&, ReleaseOptions& o) { o.remove = {"../x"}; },
       "--delete ../x: unsafe"},
      {"absolute run", [](const TempDir&, ReleaseOptions& o) { o.run = {"/bin/sh"}; },
       "--run /bin/sh: unsafe"},
      {"release name outside", [](const TempDir&, ReleaseOptions& o) { o.name = ".."; },
       "--name ..: unsafe"},
      {"release name with folder", [](const TempDir&, ReleaseOptions& o) { o.name = "a/b"; },
       "--name a/b"},
      {"verfile with drive", [](const TempDir&, ReleaseOptions& o) { o.verfile = "c:ver.ini"; },
       "--verfile c:ver.ini"},
      {"no connections", [](const TempDir&, ReleaseOptions& o) { o.connections = "0"; },
       "--connections 0"},
      {"too many connections", [](const TempDir&, ReleaseOptions& o) { o.connections = "17"; },
       "--connections 17"},
      {"missing log", [](const TempDir& d, ReleaseOptions& o) { o.log_file = d.Path() + "no"; },
       "cannot be read"},
      {"server root in the source",
       [](const TempDir& d, ReleaseOptions& o) { o.out_root = d.Path() + "src/www"; },
       "lies inside"},
      {"empty log",
       [](const TempDir& d, ReleaseOptions& o) { o.log_file = d.Write("log.txt", ""); },
       "log.txt: empty"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // a.txt is also what the link case points to and what A.TXT clashes with.
    dir.Write("src/a.txt", "a");
    dir.Write("src/sub/b.txt", "b");
    ReleaseOptions o = FullOptions(dir, "v2");
    // With the list cleared, a --delete refusal can only come from the case itself.
    o.remove.clear();
    c.setup(dir, o);
    std::string error;
    EXPECT_FALSE(publish::PublishRelease(o, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    // The root did not exist before, so even an empty "www" would show that something was created
    // ahead of the checks.
    EXPECT_FALSE(dir.Exists("www")) << c.what;
  }
}

TEST(ReleaseCommandTest, ARefusedRepublishKeepsThePublishedRelease) {
  TempDir dir;
  dir.Write("src/a.txt", "a");
  std::string error;
  ReleaseOptions o = FullOptions(dir, "v2");
  ASSERT_TRUE(publish::PublishRelease(o, error)) << error;
  std::string before = dir.Read("www/v2/update.dat");
  // An empty file is enough to have the second run refused. Both the description and the served
  // file must then be those of the first run, since either one alone would leave a release whose
  // digests do not fit its files.
  dir.Write("src/empty", "");
  EXPECT_FALSE(publish::PublishRelease(o, error));
  EXPECT_EQ(dir.Read("www/v2/update.dat"), before);
  EXPECT_EQ(dir.Read("www/v2/update/a.txt"), "a");
}

// Status 2 is for a command line that cannot be used, 1 for a usable one whose work fails, such as
// a source that is not a folder, and 0 for help.
TEST(ReleaseCommandTest, CommandLineErrorsAndHelp) {
  TempDir dir;
  dir.Write("src/a.txt", "a");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {{dir.Path() + "src", "--out", dir.Path() + "www"}, 2, "--name and --out are required"},
      {{dir.Path() + "src", "--name"}, 2, "--name needs a value"},
      {{dir.Path() + "src", "--name", "v", "--out", "w", "--bogus"}, 2, "unknown option --bogus"},
      {{"--name", "v", "--out", "w"}, 2, "exactly one SRC_DIR"},
      {{dir.Path() + "nothing", "--name", "v", "--out", dir.Path() + "www"}, 1, "not a folder"},
      {{"--help"}, 0, "SERVER_ROOT/NAME/update.dat"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(publish::ReleaseCommand(c.args, out, err), c.status) << c.text;
    // The text is looked for in both streams joined, so a case does not fix which of the two
    // carries it.
    EXPECT_NE((out.str() + err.str()).find(c.text), std::string::npos) << out.str() << err.str();
  }
}

}  // namespace
}  // namespace kestrel
