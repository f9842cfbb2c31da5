// The Schannel TLS layer under wine, against servers that
// tests/win32/tls_wine.sh starts on Linux: nginx with certificates it
// made with openssl (trusted, another host's, expired, an unknown CA's),
// a plain-HTTP nginx, and openssl's own server held to TLS 1.2 or 1.1.
// KESTREL_TLS_FIXTURE names the folder with their ports (ports.txt), the
// CA files and the served files; without it only the in-process stalling
// server runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/tcp_socket.h"
#include "platform/tls.h"
#include "testing/row_name.h"
#include "testing/temp_dir.h"

namespace kestrel::platform {
namespace {

std::string Fixture() {
  const char* dir = std::getenv("KESTREL_TLS_FIXTURE");
  return dir == nullptr ? "" : std::string(dir) + "\\";
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "name port" lines; 0 for a server the fixture does not have.
int PortOf(const std::string& name) {
  std::istringstream lines(ReadFileBytes(Fixture() + "ports.txt"));
  std::string key;
  int port = 0;
  while (lines >> key >> port) {
    if (key == name) return port;
  }
  return 0;
}

// Wine's Schannel (over GnuTLS) reports no resumed session.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct SocketLibrary {
  SocketLibrary() { StartSocketLibrary(); }
  ~SocketLibrary() { StopSocketLibrary(); }
};

// A connected socket to 127.0.0.1:port, closed by the destructor.
struct Connection {
  explicit Connection(int port) {
    uint32_t address = 0;
    socket = CreateStreamSocket(TcpProtocolNumber());
    if (!ResolveIpv4("127.0.0.1", address) ||
        !ConnectIpv4(socket, address, static_cast<uint16_t>(port))) {
      ShutdownAndClose(socket);
      socket = kNoSocket;
    }
  }
  ~Connection() {
    stream.reset();
    ShutdownAndClose(socket);
  }
  // The handshake for `host` with `ca_file`, 10 s at most.
  TlsOutcome Connect(TlsContext& context, const std::string& host, int port) {
    TlsOutcome outcome = TlsOutcome::kOk;
    stream = context.Connect(socket, host, static_cast<uint16_t>(port), 10000, outcome);
    return outcome;
  }
  SocketLibrary library;
  SocketHandle socket = kNoSocket;
  std::unique_ptr<TlsStream> stream;
};

// Everything the server sends for one GET, up to its Content-Length.
std::string Get(TlsStream& stream, const std::string& path) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n";
  if (stream.Send(request.data(), request.size()) != static_cast<int64_t>(request.size()))
    return "";
  std::string response;
  std::vector<char> buffer(16384);
  size_t end = std::string::npos;
  size_t length = 0;
  while (end == std::string::npos || response.size() < end + 4 + length) {
    int64_t n = stream.Receive(buffer.data(), buffer.size());
    if (n <= 0) break;
    response.append(buffer.data(), static_cast<size_t>(n));
    if (end == std::string::npos && (end = response.find("\r\n\r\n")) != std::string::npos) {
      size_t field = response.find("Content-Length: ");
      length = field < end ? std::stoul(response.substr(field + 16)) : 0;
    }
  }
  return response;
}

#define REQUIRE_FIXTURE() \
  if (Fixture().empty()) GTEST_SKIP() << "KESTREL_TLS_FIXTURE is not set (tls_wine.sh sets it)"

struct CertificateRow {
  const char* name;
  const char* server;   // a name in ports.txt
  const char* ca_file;  // in the fixture folder; "" for none
  std::string host;     // the name the client expects
  TlsOutcome outcome;
};

void PrintTo(const CertificateRow& row, std::ostream* os) { *os << row.name; }

class TlsCertificateTest : public ::testing::TestWithParam<CertificateRow> {};

TEST_P(TlsCertificateTest, VerifiesTheServer) {
  REQUIRE_FIXTURE();
  const CertificateRow& row = GetParam();
  const int port = PortOf(row.server);
  ASSERT_NE(port, 0) << row.server;
  TlsContext context(*row.ca_file ? Fixture() + row.ca_file : "");
  Connection connection(port);
  ASSERT_NE(connection.socket, kNoSocket);
  EXPECT_EQ(connection.Connect(context, row.host, port), row.outcome);
  EXPECT_EQ(connection.stream != nullptr, row.outcome == TlsOutcome::kOk);
  if (connection.stream) {
    std::string response = Get(*connection.stream, "/f.dat");
    EXPECT_EQ(response.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(response.substr(response.size() - 8), "over tls");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsCertificateTest,
    ::testing::Values(
        CertificateRow{"trusted_ip", "trusted", "ca.pem", "127.0.0.1", TlsOutcome::kOk},
        CertificateRow{"trusted_name", "trusted", "ca.pem", "localhost", TlsOutcome::kOk},
        // The test CA after another certificate in the same file.
        CertificateRow{"ca_second_in_file", "trusted", "both-cas.pem", "127.0.0.1",
                       TlsOutcome::kOk},
        // The system's store alone does not know the test CA.
        CertificateRow{"ca_file_missing", "trusted", "", "127.0.0.1",
                       TlsOutcome::kCertificateRefused},
        CertificateRow{"ca_file_without_certificates", "trusted", "no-certificates.pem",
                       "127.0.0.1", TlsOutcome::kCertificateRefused},
        // A server certificate in the CA file is no root of trust.
        CertificateRow{"server_certificate_as_ca", "trusted", "trusted.pem", "127.0.0.1",
                       TlsOutcome::kCertificateRefused},
        CertificateRow{"wrong_host_name", "other_host", "ca.pem", "127.0.0.1",
                       TlsOutcome::kCertificateRefused},
        CertificateRow{"name_not_in_certificate", "trusted", "ca.pem", "other.example",
                       TlsOutcome::kCertificateRefused},
        CertificateRow{"expired", "expired", "ca.pem", "127.0.0.1",
                       TlsOutcome::kCertificateRefused},
        CertificateRow{"unknown_ca", "unknown_ca", "ca.pem", "127.0.0.1",
                       TlsOutcome::kCertificateRefused}),
    testing::RowName());

// Records of every size, split across receives as they come: a file of
// some megabytes arrives whole, and the kept-alive stream serves a second
// request after it.
TEST(Tls, ALargeFileArrivesWholeOnAKeptAliveStream) {
  REQUIRE_FIXTURE();
  const std::string expected = ReadFileBytes(Fixture() + "big.dat");
  ASSERT_GT(expected.size(), 1000000u);
  TlsContext context(Fixture() + "ca.pem");
  Connection connection(PortOf("trusted"));
  ASSERT_EQ(connection.Connect(context, "127.0.0.1", PortOf("trusted")), TlsOutcome::kOk);
  for (int round = 0; round < 2; ++round) {
    std::string response = Get(*connection.stream, "/big.dat");
    size_t body = response.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << round;
    EXPECT_TRUE(response.substr(body + 4) == expected) << round;
    EXPECT_EQ(connection.stream->Pending(), TlsPending::kNone) << round;
  }
}

TEST(Tls, ALaterStreamResumesTheSession) {
  REQUIRE_FIXTURE();
  TlsContext context(Fixture() + "ca.pem");
  const int port = PortOf("trusted");
  for (int round = 0; round < 3; ++round) {
    Connection connection(port);
    ASSERT_EQ(connection.Connect(context, "127.0.0.1", port), TlsOutcome::kOk) << round;
    EXPECT_EQ(Get(*connection.stream, "/f.dat").substr(0, 12), "HTTP/1.1 200");
    if (!UnderWine()) {
      EXPECT_EQ(connection.stream->Resumed(), round > 0) << round;
    }
  }
}

TEST(Tls, AReceiveEndsAtTheSocketsTimeOut) {
  REQUIRE_FIXTURE();
  TlsContext context(Fixture() + "ca.pem");
  Connection connection(PortOf("trusted"));
  ASSERT_EQ(connection.Connect(context, "127.0.0.1", PortOf("trusted")), TlsOutcome::kOk);
  // No request: nginx waits, and so does the client, for its time-out.
  SetReceiveTimeout(connection.socket, 300);
  char byte;
  EXPECT_EQ(connection.stream->Receive(&byte, 1), kTlsTimedOut);
  EXPECT_EQ(connection.stream->Pending(), TlsPending::kNone);
  EXPECT_EQ(Get(*connection.stream, "/absent").substr(0, 12), "HTTP/1.1 404");
}

TEST(Tls, AServerThatClosesIsSeenByPending) {
  REQUIRE_FIXTURE();
  TlsContext context(Fixture() + "ca.pem");
  Connection connection(PortOf("trusted"));
  ASSERT_EQ(connection.Connect(context, "127.0.0.1", PortOf("trusted")), TlsOutcome::kOk);
  std::string request = "GET /f.dat HTTP/1.1\r\nHost:127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(connection.stream->Send(request.data(), request.size()),
            static_cast<int64_t>(request.size()));
  std::string response;
  char buffer[4096];
  for (int64_t n; (n = connection.stream->Receive(buffer, sizeof buffer)) > 0;)
    response.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(response.substr(response.size() - 8), "over tls");
  EXPECT_EQ(connection.stream->Pending(), TlsPending::kClosed);
}

TEST(Tls, APlainHttpServerFails) {
  REQUIRE_FIXTURE();
  TlsContext context(Fixture() + "ca.pem");
  Connection connection(PortOf("plain"));  // answers the ClientHello with a 400
  EXPECT_EQ(connection.Connect(context, "127.0.0.1", PortOf("plain")), TlsOutcome::kFailed);
  EXPECT_FALSE(connection.stream);
}

// openssl's own server, held to one protocol version: the client takes
// TLS 1.2 and refuses TLS 1.1.
TEST(Tls, VersionsBelowOnePointTwoAreRefused) {
  REQUIRE_FIXTURE();
  for (const char* server : {"tls1_2", "tls1_1"}) {
    TlsContext context(Fixture() + "ca.pem");
    Connection connection(PortOf(server));
    ASSERT_NE(connection.socket, kNoSocket) << server;
    EXPECT_EQ(connection.Connect(context, "127.0.0.1", PortOf(server)),
              std::string(server) == "tls1_2" ? TlsOutcome::kOk : TlsOutcome::kFailed)
        << server;
  }
}

// A listener that takes the ClientHello and then answers with nothing, or
// with a record header dripped a byte at a time, as a stalling server would.
class StallingServer {
 public:
  explicit StallingServer(bool drip) : drip_(drip) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int size = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    ::closesocket(listen_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    SOCKET peer = ::accept(listen_, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    char hello[4096];
    ::recv(peer, hello, sizeof hello, 0);
    // A handshake record of 16 KiB announced, one byte every 100 ms.
    const char record[] = {0x16, 0x03, 0x03, 0x40, 0x00, 0x02};
    for (size_t i = 0; !stop_; ++i) {
      if (drip_) {
        char byte = i < sizeof record ? record[i] : 0;
        ::send(peer, &byte, 1, 0);
      }
      Sleep(100);
    }
    ::closesocket(peer);
  }

  SocketLibrary library_;
  bool drip_;
  SOCKET listen_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A relay in front of a server that lets the handshake through at full
// speed and then drips every byte the server sends, one per `delay_ms`.
// The drip starts with the client's first application-data record (its
// request, the server held to TLS 1.2). One connection.
class DrippingRelay {
 public:
  DrippingRelay(int server_port, int delay_ms) : server_port_(server_port), delay_ms_(delay_ms) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int size = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DrippingRelay() {
    stop_ = true;
    thread_.join();
    ::closesocket(listen_);
  }
  int Port() const { return port_; }

 private:
  // Follows the client's record headers; true once an application-data
  // record (content type 23) began.
  bool SawApplicationData(const char* data, int count) {
    for (int i = 0; i < count; ++i) {
      if (skip_ > 0) {
        --skip_;
        continue;
      }
      header_.push_back(data[i]);
      if (header_.size() < 5) continue;
      if (header_[0] == 23) dripping_ = true;
      skip_ = (static_cast<uint8_t>(header_[3]) << 8) | static_cast<uint8_t>(header_[4]);
      header_.clear();
    }
    return dripping_;
  }

  void Serve() {
    SOCKET client = ::accept(listen_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    SOCKET server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(server_port_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      Relay(client, server);
    ::closesocket(server);
    ::closesocket(client);
  }

  void Relay(SOCKET client, SOCKET server) {
    std::string held;  // the server's bytes not yet dripped
    auto last = std::chrono::steady_clock::now();
    char buffer[16384];
    while (!stop_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(client, &readable);
      FD_SET(server, &readable);
      timeval wait{0, 10000};
      if (::select(0, &readable, nullptr, nullptr, &wait) < 0) return;
      if (FD_ISSET(client, &readable)) {
        int n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        SawApplicationData(buffer, n);
        ::send(server, buffer, n, 0);
      }
      if (FD_ISSET(server, &readable)) {
        int n = ::recv(server, buffer, sizeof buffer, 0);
        if (n > 0 && !dripping_) ::send(client, buffer, n, 0);
        if (n > 0 && dripping_) held.append(buffer, static_cast<size_t>(n));
      }
      auto now = std::chrono::steady_clock::now();
      if (!held.empty() && now - last >= std::chrono::milliseconds(delay_ms_)) {
        ::send(client, held.data(), 1, 0);
        held.erase(0, 1);
        last = now;
      }
    }
  }

  SocketLibrary library_;
  int server_port_;
  int delay_ms_;
  SOCKET listen_ = INVALID_SOCKET;
  int port_ = 0;
  std::string header_;
  int skip_ = 0;
  bool dripping_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// openssl's server (TLS 1.2) answers through the relay a byte every
// 100 ms: no record completes within the receive time-out, and the
// receive ends in that time all the same, as it would on silence.
TEST(Tls, ARecordDrippedAByteAtATimeEndsTheReceiveInItsTime) {
  REQUIRE_FIXTURE();
  DrippingRelay relay(PortOf("tls1_2"), 100);
  TlsContext context(Fixture() + "ca.pem");
  Connection connection(relay.Port());
  ASSERT_EQ(connection.Connect(context, "127.0.0.1", relay.Port()), TlsOutcome::kOk);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(connection.stream->Send(request.data(), request.size()),
            static_cast<int64_t>(request.size()));
  SetReceiveTimeout(connection.socket, 300);
  char buffer[16384];
  for (int round = 0; round < 2; ++round) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.stream->Receive(buffer, sizeof buffer), kTlsTimedOut) << round;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.25) << round;
    EXPECT_LT(seconds, 5.0) << round;
  }
}

TEST(Tls, AStalledHandshakeEndsInItsTime) {
  TlsContext context("");
  for (bool drip : {false, true}) {
    StallingServer server(drip);
    Connection connection(server.Port());
    ASSERT_NE(connection.socket, kNoSocket);
    // The socket's own receive time-out is longer: the handshake's bound
    // is what ends it.
    SetReceiveTimeout(connection.socket, 60000);
    auto start = std::chrono::steady_clock::now();
    TlsOutcome outcome = TlsOutcome::kOk;
    connection.stream = context.Connect(connection.socket, "127.0.0.1",
                                        static_cast<uint16_t>(server.Port()), 1000, outcome);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome, TlsOutcome::kTimedOut) << drip;
    EXPECT_FALSE(connection.stream);
    EXPECT_GE(seconds, 0.9) << drip;
    EXPECT_LT(seconds, 20.0) << drip;
    // After the bound the socket is blocking again, as the caller left it.
    EXPECT_EQ(SendOnce(connection.socket, "x", 1), 1) << drip;
  }
}

}  // namespace
}  // namespace kestrel::platform
