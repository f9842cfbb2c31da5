// IEAdList against a real nginx on loopback: what a real server sends must
// arrive byte for byte, whatever the resource's name.
#include <gtest/gtest.h>

#include <random>

#include "net/Download.h"
#include "testing/nginx_server.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

using testing::NginxServer;
using testing::ReadNative;
using testing::TempDir;
using testing::WriteNative;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word = rng();
    for (size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

struct Resource {
  const char* label;
  std::string server_name;  // bytes of the name on the server's disk
  std::string url_name;     // the name as the release lists it (code page 936)
  std::string local_name;   // the native name of the local copy
  size_t size;
};

// Shown in test listings instead of the raw bytes.
void PrintTo(const Resource& row, std::ostream* os) { *os << row.label; }

class DownloadNginxTest : public ::testing::TestWithParam<Resource> {};

TEST_P(DownloadNginxTest, FetchesTheExactBytes) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
  const Resource& resource = GetParam();
  TempDir root, local;
  std::string body = RandomBytes(resource.size, 7);
  // The client sends the name's code page 936 bytes unescaped, so the
  // server's file carries those very bytes as its name.
  WriteNative(root.Path() + resource.server_name, body);
  NginxServer nginx(root.Path());

  IEAdList client;
  client.TakeReceivedBytes();
  client.SetUrl(nginx.BaseUrl() + resource.url_name);
  std::string target = local.Path8() + resource.url_name;
  ASSERT_TRUE(client.Download(target));
  EXPECT_EQ(client.TakeReceivedBytes(), static_cast<int32_t>(body.size()));
  EXPECT_EQ(client.TakeReceivedBytes(), 0);
  EXPECT_TRUE(ReadNative(local.Path() + resource.local_name) == body);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DownloadNginxTest,
    ::testing::Values(
        Resource{"large", "large.bin", "large.bin", "large.bin", 6 * 1024 * 1024 + 123},
        Resource{"space", "with space.dat", "with space.dat", "with space.dat", 300 * 1024},
        // "更新.dat": 0xB8 0xFC 0xD0 0xC2 in code page 936.
        Resource{"chinese", "\xB8\xFC\xD0\xC2.dat", "\xB8\xFC\xD0\xC2.dat", "更新.dat",
                 200 * 1024 + 1}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(DownloadNginx, MissingResourceLeavesTheLocalFileAlone) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
  TempDir root, local;
  NginxServer nginx(root.Path());
  WriteNative(local.Path() + "keep.dat", "old");
  IEAdList client;
  client.SetUrl(nginx.BaseUrl() + "absent.dat");
  EXPECT_FALSE(client.Download(local.Path8() + "keep.dat"));
  EXPECT_EQ(ReadNative(local.Path() + "keep.dat"), "old");
}

}  // namespace
}  // namespace kestrel
