// POSIX implementation of the TCP socket service.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/tcp_socket.h"

namespace kestrel::platform {

bool StartSocketLibrary() { return true; }
void StopSocketLibrary() {}

int TcpProtocolNumber() {
  // The reentrant form: two workers may look it up at once.
  protoent entry;
  protoent* result = nullptr;
  char buffer[1024];
  // An unknown name can return 0 and leave result null, so both are tested.
  if (getprotobyname_r("tcp", &entry, buffer, sizeof buffer, &result) != 0 || result == nullptr)
    return 0;
  return result->p_proto;
}

SocketHandle CreateStreamSocket(int protocol) {
  // Setting close-on-exec in the same call leaves no gap in which a program started by another
  // thread could inherit the connection.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
  return fd < 0 ? kNoSocket : fd;
}

bool ResolveIpv4(const std::string& host, uint32_t& address) {
  // A dotted address needs no lookup; the resolver would load its name
  // service modules first, once in every thread that asks.
  in_addr dotted{};
  if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
    address = dotted.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the list would repeat each address for the other types.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  // The AF_INET hint makes this cast valid. The address is copied out before the list that holds
  // it is freed.
  address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return true;
}

bool ConnectIpv4(SocketHandle socket, uint32_t address, uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = address;
  // Only the port is converted, since address is already in network order: 443 (0x01BB) is stored
  // as the bytes 01 BB.
  target.sin_port = htons(port);
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

int64_t SendOnce(SocketHandle socket, const void* data, size_t count) {
  ssize_t n;
  do {
    // A signal that arrives before anything is sent restarts the call. The result may be less than
    // count, and sending the rest is left to the caller.
    n = ::send(socket, data, count, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

namespace {

// A receive with `flags`; SO_RCVTIMEO's expiry comes back as kReceiveTimedOut.
int64_t ReceiveWithFlags(SocketHandle socket, void* buffer, size_t count, int flags) {
  ssize_t n;
  do {
    n = ::recv(socket, buffer, count, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kReceiveTimedOut;
  return n;
}

}  // namespace

int64_t ReceiveOnce(SocketHandle socket, void* buffer, size_t count) {
  return ReceiveWithFlags(socket, buffer, count, 0);
}

int64_t PeekOnce(SocketHandle socket, void* buffer, size_t count) {
  return ReceiveWithFlags(socket, buffer, count, MSG_PEEK);
}

PendingInput PeekPendingInput(SocketHandle socket) {
  char byte;
  ssize_t n;
  do {
    // MSG_DONTWAIT applies to this call alone, so the socket stays blocking and its receive
    // time-out plays no part.
    n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return PendingInput::kData;
  if (n == 0) return PendingInput::kClosed;
  // An error other than "nothing yet", such as a reset, counts as closed, so the connection is not
  // taken for an idle one.
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? PendingInput::kNone : PendingInput::kClosed;
}

bool SetReceiveTimeout(SocketHandle socket, uint32_t milliseconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // The remainder keeps tv_usec below one million, as the option requires: 1500 ms becomes 1 s and
  // 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void ShutdownAndClose(SocketHandle socket) {
  if (socket == kNoSocket) return;
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

}  // namespace kestrel::platform
