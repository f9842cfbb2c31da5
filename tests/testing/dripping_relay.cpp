#include "testing/dripping_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "testing/scripted_server.h"

namespace kestrel::testing {

namespace {

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Counts the whole application-data records (content type 23) at the
// front of `stream`, and takes them and the other whole records off it.
int TakeApplicationRecords(std::string& stream) {
  int count = 0;
  while (stream.size() >= 5) {
    const size_t length = (static_cast<uint8_t>(stream[3]) << 8) | static_cast<uint8_t>(stream[4]);
    if (stream.size() < 5 + length) break;
    if (stream[0] == 23) ++count;
    stream.erase(0, 5 + length);
  }
  return count;
}

}  // namespace

DrippingRelay::DrippingRelay(int server_port, int delay_ms)
    : server_port_(server_port), delay_ms_(delay_ms) {
  listen_fd_ = ListenOnLoopback(4, port_);
  thread_ = std::thread([this] { Serve(); });
}

DrippingRelay::~DrippingRelay() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
}

void DrippingRelay::Serve() {
  while (!stop_) {
    int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) return;
    int server = ConnectLoopback(server_port_);
    if (server >= 0) Relay(client, server);
    ::close(client);
    if (server >= 0) ::close(server);
  }
}

// Client to server at once; server to client at once until the client's
// request went by, then a byte per delay. Ends when either side closes or
// the relay stops.
void DrippingRelay::Relay(int client, int server) {
  using Clock = std::chrono::steady_clock;
  std::string held;         // from the server, not yet passed on
  std::string from_client;  // the client's records not yet counted
  int client_records = 0;   // of application data
  Clock::time_point next_drip = Clock::now();
  char buffer[16384];
  while (!stop_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(fds, 2, 10) < 0) return;
    if (fds[0].revents != 0) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      ::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
      from_client.append(buffer, static_cast<size_t>(n));
      client_records += TakeApplicationRecords(from_client);
    }
    if (fds[1].revents != 0) {
      ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
      if (n <= 0 && held.empty()) return;
      if (n > 0) held.append(buffer, static_cast<size_t>(n));
    }
    if (client_records == 0) {
      if (!held.empty()) ::send(client, held.data(), held.size(), MSG_NOSIGNAL);
      held.clear();
    } else if (!held.empty() && Clock::now() >= next_drip) {
      ::send(client, held.data(), 1, MSG_NOSIGNAL);
      held.erase(0, 1);
      next_drip = Clock::now() + std::chrono::milliseconds(delay_ms_);
    }
  }
}

}  // namespace kestrel::testing
