// The Win32 instance guard, owner-only folders, sockets and processor
// count, each against the real system objects.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/instance_guard.h"
#include "platform/processors.h"
#include "platform/tcp_socket.h"
#include "testing/temp_dir.h"
#include "win32_test_support.h"

namespace kestrel::platform {
namespace {

TEST(Win32MappingTest, SecondOpenSharesTheBytesAndTheLastCloseEndsIt) {
  const char* name = "kestrel_win32_mapping_test";
  uint32_t first_error = 1, second_error = 0;
  MappingHandle first = CreateNamedMapping(name, 12, kPageReadWrite, first_error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first_error, 0u);
  size_t length = 0;
  auto* view = static_cast<uint32_t*>(MapNamedMapping(first, 0, 0, kFileMapWrite, length));
  ASSERT_NE(view, nullptr);
  EXPECT_GE(length, 12u);
  EXPECT_EQ(view[0] | view[1] | view[2], 0u);  // a new mapping is zero-filled
  view[0] = 0x12345678;

  MappingHandle second = CreateNamedMapping(name, 12, kPageReadWrite, second_error);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second_error, kErrorAlreadyExists);
  size_t length2 = 0;
  auto* view2 = static_cast<uint32_t*>(MapNamedMapping(second, 0, 0, kFileMapWrite, length2));
  ASSERT_NE(view2, nullptr);
  EXPECT_EQ(view2[0], 0x12345678u);
  EXPECT_TRUE(UnmapNamedMapping(view2, length2));
  EXPECT_TRUE(CloseNamedMapping(second));
  EXPECT_TRUE(UnmapNamedMapping(view, length));
  EXPECT_TRUE(CloseNamedMapping(first));

  uint32_t again_error = 1;
  MappingHandle again = CreateNamedMapping(name, 12, kPageReadWrite, again_error);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again_error, 0u);
  auto* fresh = static_cast<uint32_t*>(MapNamedMapping(again, 0, 0, kFileMapWrite, length));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh[0], 0u);
  UnmapNamedMapping(fresh, length);
  CloseNamedMapping(again);
}

TEST(Win32MappingTest, NamesWithANamespaceOrUnconvertibleBytesAreRefused) {
  for (const char* name : {"Global\\kestrel_release", "bad\x81", ""}) {
    uint32_t error = 0;
    EXPECT_EQ(CreateNamedMapping(name, 12, kPageReadWrite, error), nullptr) << name;
    EXPECT_NE(error, 0u) << name;
  }
}

TEST(Win32PrivateDirectoryTest, CreatesOrTightensAnOwnerOnlyFolder) {
  testing::TempDir dir;
  const std::string fresh = dir.Path8() + testing::kJou + "\\UpdateTemp\\";
  ASSERT_TRUE(CreatePrivateDirectory(fresh));
  EXPECT_TRUE(IsPrivateDirectory(fresh));
  // A folder made the ordinary way is tightened in place.
  const std::string open = dir.Path8() + "open\\";
  ASSERT_TRUE(ForceDirectories(open));
  ASSERT_TRUE(CreatePrivateDirectory(open));
  EXPECT_TRUE(IsPrivateDirectory(open));
  // A file is no folder, and a private file is made only where nothing is.
  ASSERT_TRUE(CreatePrivateFile(dir.Path8() + "key", "secret"));
  EXPECT_FALSE(CreatePrivateFile(dir.Path8() + "key", "other"));
  EXPECT_FALSE(CreatePrivateDirectory(dir.Path8() + "key"));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dir.Path8() + "key", content));
  EXPECT_EQ(content, "secret");
}

// A listener of its own on 127.0.0.1 that sends `reply` and then stays
// silent until the client closes.
TEST(Win32SocketTest, TalksOverLoopbackAndTimesOutAReceive) {
  ASSERT_TRUE(StartSocketLibrary());
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  int size = sizeof at;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::thread server([listener] {
    SOCKET peer = ::accept(listener, nullptr, nullptr);
    char buffer[16];
    int n = ::recv(peer, buffer, sizeof buffer, 0);
    ::send(peer, buffer, n, 0);
    ::recv(peer, buffer, sizeof buffer, 0);  // until the client closes
    ::closesocket(peer);
  });
  uint32_t address = 0;
  ASSERT_TRUE(ResolveIpv4("127.0.0.1", address));
  SocketHandle s = CreateStreamSocket(TcpProtocolNumber());
  ASSERT_NE(s, kNoSocket);
  ASSERT_TRUE(ConnectIpv4(s, address, ntohs(at.sin_port)));
  ASSERT_TRUE(SetReceiveTimeout(s, 300));
  EXPECT_EQ(PeekPendingInput(s), PendingInput::kNone);  // idle
  EXPECT_EQ(SendOnce(s, "ping", 4), 4);
  for (int i = 0; i < 200 && PeekPendingInput(s) == PendingInput::kNone; ++i) Sleep(10);
  EXPECT_EQ(PeekPendingInput(s), PendingInput::kData);
  char buffer[16] = {};
  // A peek leaves the bytes for the receive after it.
  EXPECT_EQ(PeekOnce(s, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(ReceiveOnce(s, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  // The time-out (in milliseconds) is told apart from a failed receive,
  // for a peek as for a receive.
  EXPECT_EQ(PeekOnce(s, buffer, sizeof buffer), kReceiveTimedOut);
  EXPECT_EQ(ReceiveOnce(s, buffer, sizeof buffer), kReceiveTimedOut);
  ShutdownAndClose(s);
  server.join();
  ::closesocket(listener);
  StopSocketLibrary();
}

TEST(Win32ProcessorsTest, CountsTheAffinity) {
  unsigned count = UsableProcessorCount();
  EXPECT_GE(count, 1u);
  EXPECT_LE(count,
            std::thread::hardware_concurrency() == 0 ? 1u : std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace kestrel::platform
