// Many hosts at once: separate host folders updated by as many
// kestrel-update processes, all at the same time, from one nginx. Bounded:
// a fixed number of runs, each with a time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "e2e/e2e_support.h"
#include "testing/nginx_server.h"

namespace kestrel::e2e {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kHosts = 25;  // sanitizer builds: each process is several times heavier
#else
constexpr int kHosts = 100;
#endif

TEST(LoadTest, ManyUnattendedUpdatesAtOnceAgainstOneNginx) {
  if (!testing::NginxServer::Available()) GTEST_SKIP() << "nginx missing";
  testing::TempDir dir;
  for (int i = 0; i < 20; ++i) {
    // Every third index, from 0 to 18, goes under the Chinese-named folder, so 7 of the 20 files
    // have a non-ASCII path and 13 do not.
    std::string name = (i % 3 ? "files/" : "数据/") + std::to_string(i) + ".bin";
    // Sizes grow from 1 KiB (i = 0) to 58 KiB (i = 19), and each file repeats its own letter, 'A'
    // to 'T', so contents swapped between two files show up in TreeDiff.
    dir.Write("src/" + name, std::string(1024 * (1 + i * 3), static_cast<char>('A' + i)));
  }
  dir.Write("src/ver.ini", "[app]\r\nver=0\r\n");
  RunResult published =
      RunToEnd({kPublish, "release", dir.Path() + "src", "--name", "v2", "--out",
                dir.Path() + "www", "--delete", "old.txt", "--verfile", "ver.ini"});
  ASSERT_EQ(published.status, 0) << published.output;
  testing::NginxServer server(dir.Path() + "www");
  std::string web = RunToEnd({kPublish, "encipher", server.BaseUrl()}).output;
  std::string list = RunToEnd({kPublish, "list", "app=v2"}).output;

  std::vector<std::string> hosts;
  for (int i = 0; i < kHosts; ++i) {
    std::string host = dir.Path() + "hosts/" + std::to_string(i) + "/";
    // The release deletes this file and does not contain it; one left behind is reported as
    // "unexpected old.txt".
    dir.Write("hosts/" + std::to_string(i) + "/old.txt", "retired");
    testing::WriteNative(host + "settings.ini", "[app]\r\nweb=" + web.substr(0, web.find('\n')));
    dir.Write("hosts/" + std::to_string(i) + "/UpdateTemp/list.dat", list);
    hosts.push_back(host);
  }
  auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<ChildProcess>> updates;
  for (const std::string& host : hosts) {
    // The output goes to hosts/<index>.out, beside the host folders, so the later Tree of a host
    // does not pick it up. updates.size() is read before the push and so equals the host's index.
    updates.push_back(std::make_unique<ChildProcess>(
        kUpdate,
        std::vector<std::string>{"--base-dir", host, "--list-key", "app", "--settings",
                                 "settings.ini", "--yes", "--quiet"},
        host + "../" + std::to_string(updates.size()) + ".out"));
  }
  int updated = 0;
  for (size_t i = 0; i < updates.size(); ++i) {
    int status = updates[i]->WaitForStatus(300000);
    // Adds 1 for a zero status. The check below is an EXPECT, so one failed host does not stop the
    // wait for the others.
    updated += status == 0;
    EXPECT_EQ(status, 0) << "host " << i << ": "
                         << testing::ReadNative(hosts[i] + "../" + std::to_string(i) + ".out");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto release = Tree(dir.Path() + "src");
  // The published ver.ini says ver=0; the update is expected to stamp the release name over it.
  release["ver.ini"] = "[app]\r\nver=v2\r\n";
  for (size_t i = 0; i < hosts.size(); ++i) {
    auto tree = Tree(hosts[i]);
    // Belongs to the host and is not in the release; UpdateTemp is already left out by Tree.
    tree.erase("settings.ini");
    EXPECT_EQ(TreeDiff(tree, release), "") << "host " << i;
  }
  std::cout << "load: " << updated << " of " << kHosts << " unattended updates in " << seconds
            << " s against one nginx\n";
  RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
}  // namespace kestrel::e2e
