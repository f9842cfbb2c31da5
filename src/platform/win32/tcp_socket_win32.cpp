// Windows Sockets 2 implementation of the TCP socket service. A SOCKET is
// a kernel handle, so it fits the portable int handle (see wide_text.h);
// INVALID_SOCKET becomes kNoSocket.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>

#include "platform/tcp_socket.h"

namespace kestrel::platform {

namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(static_cast<intptr_t>(socket)); }

int Clamp(size_t count) { return count > 0x40000000 ? 0x40000000 : static_cast<int>(count); }

}  // namespace

// WSAStartup and WSACleanup count by themselves; each client pairs them.
bool StartSocketLibrary() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSocketLibrary() { WSACleanup(); }

// Winsock keeps the entry per thread, so concurrent look-ups do not meet.
int TcpProtocolNumber() {
  const protoent* entry = getprotobyname("tcp");
  return entry == nullptr ? 0 : entry->p_proto;
}

SocketHandle CreateStreamSocket(int protocol) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, protocol);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Not inherited by the programs an install starts.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

bool ResolveIpv4(const std::string& host, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return true;
}

bool ConnectIpv4(SocketHandle socket, uint32_t address, uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = address;
  target.sin_port = htons(port);
  return ::connect(Native(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

int64_t SendOnce(SocketHandle socket, const void* data, size_t count) {
  int n = ::send(Native(socket), static_cast<const char*>(data), Clamp(count), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

namespace {

int64_t ReceiveWithFlags(SocketHandle socket, void* buffer, size_t count, int flags) {
  int n = ::recv(Native(socket), static_cast<char*>(buffer), Clamp(count), flags);
  if (n != SOCKET_ERROR) return n;
  // SO_RCVTIMEO's expiry is an error in Winsock; the caller tells it apart.
  return WSAGetLastError() == WSAETIMEDOUT ? kReceiveTimedOut : -1;
}

}  // namespace

int64_t ReceiveOnce(SocketHandle socket, void* buffer, size_t count) {
  return ReceiveWithFlags(socket, buffer, count, 0);
}

int64_t PeekOnce(SocketHandle socket, void* buffer, size_t count) {
  return ReceiveWithFlags(socket, buffer, count, MSG_PEEK);
}

// Winsock has no MSG_DONTWAIT: a select with no wait says whether anything
// is queued (data or the peer's close), and a peek tells which.
PendingInput PeekPendingInput(SocketHandle socket) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Native(socket), &readable);
  timeval no_wait{};
  int ready = ::select(0, &readable, nullptr, nullptr, &no_wait);
  if (ready == 0) return PendingInput::kNone;
  if (ready == SOCKET_ERROR) return PendingInput::kClosed;
  char byte;
  int n = ::recv(Native(socket), &byte, 1, MSG_PEEK);
  return n > 0 ? PendingInput::kData : PendingInput::kClosed;
}

// Winsock takes the time-out as a DWORD of milliseconds, not a timeval.
bool SetReceiveTimeout(SocketHandle socket, uint32_t milliseconds) {
  DWORD value = milliseconds;
  return setsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

void ShutdownAndClose(SocketHandle socket) {
  if (socket == kNoSocket) return;
  ::shutdown(Native(socket), SD_BOTH);
  ::closesocket(Native(socket));
}

}  // namespace kestrel::platform
