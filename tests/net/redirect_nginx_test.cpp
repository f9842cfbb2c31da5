// Redirects and chunked bodies from a real nginx: "return" locations make
// the chains and loops, and a sub_filter location sends static files
// chunked, as some CDNs do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "net/Download.h"
#include "net/redirect_policy.h"
#include "testing/nginx_server.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

using testing::NginxServer;
using testing::TempDir;
using testing::WriteNative;

// Five hops through every redirect status and every Location form nginx
// writes: absolute (its default for "/x"), absolute-path, relative.
const char kLocations[] =
    "location = /hop1 { return 301 /hop2; }\n"
    "location = /hop2 { absolute_redirect off; return 302 /dir/hop3; }\n"
    "location = /dir/hop3 { absolute_redirect off; return 303 hop4; }\n"
    "location = /dir/hop4 { absolute_redirect off; return 307 ../hop5; }\n"
    "location = /hop5 { absolute_redirect off; return 308 /file.dat; }\n"
    "location = /hop0 { return 301 /hop1; }\n"
    "location = /loop { return 302 /loop; }\n"
    // sub_filter rewrites the body as it passes, so the length is not
    // known beforehand and HTTP/1.1 answers are chunked.
    "location /chunked/ { sub_filter_types *; sub_filter 'no such text' 'x'; }\n";

std::string RandomBytes(size_t size) {
  std::mt19937 rng(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// The request targets nginx logged, one per line, in order.
std::vector<std::string> Targets(const NginxServer& nginx) {
  std::vector<std::string> targets;
  const std::string log = nginx.AccessLog();
  for (size_t at = log.find("\"GET "); at != std::string::npos; at = log.find("\"GET ", at + 1))
    targets.push_back(log.substr(at + 5, log.find(' ', at + 5) - at - 5));
  return targets;
}

class RedirectNginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
    WriteNative(root_.Path() + "file.dat", body_);
    std::filesystem::create_directories(root_.Path() + "chunked");
    WriteNative(root_.Path() + "chunked/big.dat", body_);
    nginx_ = std::make_unique<NginxServer>(root_.Path(), kLocations);
    WriteNative(local_.Path() + "local.dat", "old");
  }
  bool Fetch(const std::string& url) {
    client_.SetUrl(url);
    return client_.Download(local_.Path8() + "local.dat");
  }
  std::string Local() const { return local_.Read("local.dat"); }

  TempDir root_, local_;
  const std::string body_ = RandomBytes(3 * 1024 * 1024 + 17);
  std::unique_ptr<NginxServer> nginx_;
  IEAdList client_;
};

TEST_F(RedirectNginxTest, FollowsFiveHopsOfEveryStatusOnOneConnection) {
  ASSERT_TRUE(Fetch(nginx_->BaseUrl() + "hop1"));
  EXPECT_TRUE(Local() == body_);
  EXPECT_EQ(client_.GetProblem(), "");
  const std::vector<std::string> expected = {"/hop1",     "/hop2", "/dir/hop3",
                                             "/dir/hop4", "/hop5", "/file.dat"};
  EXPECT_EQ(Targets(*nginx_), expected);
  EXPECT_EQ(nginx_->ConnectionCount(), 1);
  // Where the hops led is not kept: the client is back at its address.
  EXPECT_EQ(client_.GetPath(), "/hop1");
}

TEST_F(RedirectNginxTest, ASixthHopAndALoopEndWithTooManyRedirects) {
  for (const char* start : {"hop0", "loop"}) {
    EXPECT_FALSE(Fetch(nginx_->BaseUrl() + start)) << start;
    EXPECT_EQ(client_.GetProblem(), redirect::kTooManyRedirects);
    EXPECT_EQ(Local(), "old");
  }
  const std::vector<std::string> targets = Targets(*nginx_);
  ASSERT_EQ(targets.size(), 12u);  // six answers each, the file never asked for
  EXPECT_EQ(targets[5], "/hop5");
  EXPECT_EQ(targets[11], "/loop");
}

// A hop to another port is another endpoint with its own connection; the
// next fetch goes to the address it is given, not to where the last led.
TEST_F(RedirectNginxTest, AHopToAnotherServerAndTheNextFetchStartsAgain) {
  TempDir other_root;
  WriteNative(other_root.Path() + "elsewhere.dat", "elsewhere");
  NginxServer other(other_root.Path());
  NginxServer front(root_.Path(),
                    "location = /away { return 302 " + other.BaseUrl() + "elsewhere.dat; }\n");
  ASSERT_TRUE(Fetch(front.BaseUrl() + "away"));
  EXPECT_EQ(Local(), "elsewhere");
  ASSERT_TRUE(Fetch(front.BaseUrl() + "file.dat"));
  EXPECT_TRUE(Local() == body_);
  const std::vector<std::string> front_targets = {"/away", "/file.dat"};
  EXPECT_EQ(Targets(front), front_targets);
  EXPECT_EQ(Targets(other), std::vector<std::string>{"/elsewhere.dat"});
  EXPECT_EQ(other.ConnectionCount(), 1);
}

// The fixture's answer really is chunked: read its header off a socket.
std::string RawHeader(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string header;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    char c;
    while (header.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) header += c;
  }
  ::close(fd);
  return header;
}

TEST_F(RedirectNginxTest, AChunkedStaticFileArrivesWholeAndKeepsTheConnection) {
  const std::string header = RawHeader(nginx_->Port(), "/chunked/big.dat");
  ASSERT_NE(header.find("Transfer-Encoding: chunked"), std::string::npos) << header;
  const int before = nginx_->ConnectionCount();
  std::string sunk;
  client_.SetBodySink([&sunk](const char* data, size_t size) { sunk.append(data, size); });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Fetch(nginx_->BaseUrl() + "chunked/big.dat")) << client_.GetProblem();
    EXPECT_TRUE(Local() == body_);
    EXPECT_EQ(client_.TakeReceivedBytes(), static_cast<int32_t>(body_.size()));
  }
  EXPECT_TRUE(sunk == body_ + body_);
  EXPECT_EQ(nginx_->ConnectionCount(), before + 1);
}

}  // namespace
}  // namespace kestrel
