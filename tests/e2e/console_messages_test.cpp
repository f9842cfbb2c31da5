// What kestrel-update says when a run fails: one run per row, each with one
// fault provoked for real (nginx on loopback, the host's own files, a full
// file system, a folder of another user), checked for the exit status and
// for a message that names the thing and the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "e2e/e2e_support.h"
#include "testing/nginx_server.h"
#include "testing/row_name.h"

namespace kestrel::e2e {
namespace {

using testing::NginxServer;

// What a row needs besides the scenario: a full disk is a small tmpfs over
// the host folder, in a mount namespace of the run's own (root only).
enum class Disk {
  kReal,
  kFullWhileDownloading,  // the host and the staging folder on one small tmpfs
  kFullWhileInstalling,   // the staging folder on a tmpfs of its own
};

struct Scene {
  UpdateScenario& s;
  NginxServer& server;
  std::string release_dir;  // www/<release>/, native
};

struct MessageRow {
  const char* name;
  std::function<void(Scene&)> provoke;
  int status;
  // Texts the output must hold; "{host}" stands for the host folder
  // (native, trailing '/'), "{url}" for the release's address.
  std::vector<std::string> said;
  bool root = false;
  Disk disk = Disk::kReal;
  const char* fault = "";
};

void PrintTo(const MessageRow& row, std::ostream* os) { *os << row.name; }

std::string Expand(std::string text, const Scene& scene) {
  const std::pair<std::string, std::string> marks[] = {
      {"{host}", scene.s.host}, {"{url}", scene.server.BaseUrl() + scene.s.Release() + "/"}};
  for (const auto& [mark, value] : marks) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), value);
  }
  return text;
}

// update.dat on the server with one more line in [update].
void AddUpdateEntry(const Scene& scene, const std::string& line8) {
  const std::string path = scene.release_dir + "update.dat";
  std::string text = testing::ReadNative(path);
  const size_t at = text.find("[update]\r\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at + 10, line8 + "\r\n");
  testing::WriteNative(path, text);
}

void GiveAway(const std::string& path) {
  fs::create_directories(path);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path;
}

// Bytes a tree takes on a tmpfs: whole pages per file.
int64_t Pages(const std::string& root) {
  int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      bytes += (static_cast<int64_t>(entry.file_size()) + 4095) / 4096 * 4096;
  }
  return bytes;
}

const int64_t kBig = int64_t{4} << 20;
const char kUnshare[] = "/usr/bin/unshare";

// The run inside a mount namespace of its own, the host folder moved onto
// a tmpfs that holds the host, everything of the release but big.bin, and
// a little more; the mounts end with the run.
std::vector<std::string> OnSmallDisk(const UpdateScenario& s, Disk disk,
                                     std::vector<std::string> update) {
  const int64_t small = Pages(s.host) + (Pages(s.src) - kBig) + (256 << 10);
  const char* script =
      "set -e\n"
      "host=${1%/}; small=$2; staging=$3; shift 3\n"
      "cp -a \"$host\" \"$host.disk\"\n"
      "mount -t tmpfs -o size=$small,mode=0755 kestrel-test \"$host\"\n"
      "cp -a \"$host.disk/.\" \"$host/\"\n"
      "rm -rf \"$host.disk\"\n"
      "if [ \"$staging\" != 0 ]; then\n"
      "  mkdir -p \"$host/UpdateTemp/update\"\n"
      "  mount -t tmpfs -o size=$staging,mode=0700 kestrel-test \"$host/UpdateTemp/update\"\n"
      "fi\n"
      "exec \"$@\"\n";
  std::vector<std::string> argv = {kUnshare,
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "sh",
                                   "-c",
                                   script,
                                   "sh",
                                   s.host,
                                   std::to_string(small),
                                   disk == Disk::kFullWhileInstalling ? "64m" : "0"};
  argv.insert(argv.end(), update.begin(), update.end());
  return argv;
}

bool CanMount() {
  return geteuid() == 0 &&
         RunToEnd({kUnshare, "--mount", "--propagation", "private", "true"}).status == 0;
}

class ConsoleMessagesTest : public ::testing::TestWithParam<MessageRow> {};

TEST_P(ConsoleMessagesTest, NamesTheThingAndTheReason) {
  const MessageRow& row = GetParam();
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx missing";
  if (row.root && geteuid() != 0) GTEST_SKIP() << "needs root";
  if (row.disk != Disk::kReal && !CanMount()) GTEST_SKIP() << "no mount namespace";
  UpdateScenario s("e2emsg" + std::to_string(getpid()));
  s.Dir().Write("src/big.bin", std::string(static_cast<size_t>(kBig), 'b'));
  ASSERT_EQ(s.Publish().status, 0);
  NginxServer server(s.www);
  s.WriteSettings(server.BaseUrl());
  s.WriteList({"app=" + s.Release()});
  Scene scene{s, server, s.www + Gbk(s.Release()) + "/"};
  row.provoke(scene);
  const auto before = s.HostTree();

  std::vector<std::string> update = {kUpdate, "--base-dir", s.host,         "--list-key",
                                     "app",   "--settings", "settings.ini", "--yes"};
  if (row.disk != Disk::kReal) update = OnSmallDisk(s, row.disk, update);
  if (*row.fault) setenv("KESTREL_FAULT", row.fault, 1);
  RunResult r = RunToEnd(update);
  unsetenv("KESTREL_FAULT");

  EXPECT_EQ(r.status, row.status) << r.output;
  for (const std::string& text : row.said) {
    EXPECT_NE(r.output.find(Expand(text, scene)), std::string::npos)
        << "missing: " << Expand(text, scene) << "\n"
        << r.output;
  }
  // Whatever failed, the host folder holds its old files.
  EXPECT_EQ(TreeDiff(s.HostTree(), before), "");
}

const char kNotOurs[] = "is not this user's own (another user's, or a link)";

INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleMessagesTest,
    ::testing::Values(
        MessageRow{"description_missing",
                   [](Scene& scene) { scene.s.WriteList({"app=v9"}); },
                   7,
                   {"kestrel-update: the release description could not be fetched: ",
                    "/v9/update.dat: the server answered with HTTP status 404"}},
        MessageRow{"server_refuses_connections",
                   [](Scene& scene) { scene.server.Stop(); },
                   7,
                   {"{url}update.dat: could not connect to 127.0.0.1:", ": Connection refused"}},
        MessageRow{
            "file_missing_on_the_server",
            [](Scene& scene) { fs::remove(scene.release_dir + "update/new.txt"); },
            8,
            {"kestrel-update: a file could not be downloaded: new.txt from {url}update/new.txt: "
             "the server answered with HTTP status 404"}},
        MessageRow{"file_differs_from_its_digest",
                   [](Scene& scene) {
                     testing::WriteNative(scene.release_dir + "update/deep/er/still/file.bin", "x");
                   },
                   8,
                   {"a file could not be downloaded: deep/er/still/file.bin from "
                    "{url}update/deep/er/still/file.bin: what the server sent does not match its "
                    "digest in the release (3 attempts)"}},
        MessageRow{
            "unsafe_name",
            [](Scene& scene) {
              AddUpdateEntry(scene, "..\\evil.txt=0123456789abcdef0123456789abcdef");
            },
            8,
            {"a file could not be downloaded: the release names an unsafe file \"..\\evil.txt\""}},
        MessageRow{"name_in_the_updater_folder",
                   [](Scene& scene) {
                     AddUpdateEntry(scene, "UpdateTemp\\list.dat=0123456789abcdef0123456789abcdef");
                   },
                   8,
                   {"the release names a file in the updater's own folder "
                    "\"UpdateTemp\\list.dat\""}},
        MessageRow{"temporary_folder_of_another_user",
                   [](Scene& scene) { GiveAway(scene.s.host + "UpdateTemp"); },
                   7,
                   {std::string("the temporary folder {host}UpdateTemp ") + kNotOurs},
                   true},
        MessageRow{
            "staging_folder_of_another_user",
            [](Scene& scene) { GiveAway(scene.s.host + "UpdateTemp/update"); },
            8,
            {std::string(
                 "a file could not be downloaded: the staging folder {host}UpdateTemp/update ") +
             kNotOurs},
            true},
        MessageRow{"target_is_a_folder",
                   [](Scene& scene) { scene.s.Dir().Write("host/new.txt/in-the-way", "x"); },
                   10,
                   {"the install failed and was rolled back: could not replace {host}new.txt: "
                    "Is a directory"}},
        MessageRow{"journal_not_written",
                   [](Scene&) {},
                   10,
                   {"could not write the install journal {host}UpdateTemp/",
                    ": Input/output error (nothing was changed)"},
                   false,
                   Disk::kReal,
                   "fail:write:1"},
        MessageRow{
            "disk_full_while_downloading",
            [](Scene&) {},
            8,
            {"a file could not be downloaded: big.bin from {url}update/big.bin: the disk is full: "
             "4194304 bytes (4.0 MiB) needed, ",
             " free in {host}UpdateTemp/update/"},
            true,
            Disk::kFullWhileDownloading},
        MessageRow{"disk_full_while_installing",
                   [](Scene&) {},
                   10,
                   {"the disk is full: could not replace {host}big.bin (4194304 bytes (4.0 MiB) "
                    "needed, ",
                    " free): No space left on device"},
                   true,
                   Disk::kFullWhileInstalling}),
    testing::RowName());

}  // namespace
}  // namespace kestrel::e2e
