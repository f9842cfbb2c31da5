// Blocking IPv4 TCP sockets: the stand-in for Windows Sockets.
//
// A socket is a plain 32-bit handle, -1 for none. Every call is one OS call
// (or a fixed few), with the OS's own blocking behaviour; failures are
// results, never signals or exceptions (a send to a closed peer returns -1
// instead of raising SIGPIPE).
// Thread-safety: all functions may be called from any thread; one socket
// is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::platform {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// The socket library for this process: started by each client before its
// first socket and stopped when the client goes (counted; nothing to do on
// POSIX). The result may be ignored: without the library every later call
// fails.
bool StartSocketLibrary();
void StopSocketLibrary();

// Protocol number of "tcp" from the protocol database; 0 when unknown
// (0 lets the OS choose TCP for a stream socket).
int TcpProtocolNumber();
// A stream socket of the IPv4 family; kNoSocket on failure.
SocketHandle CreateStreamSocket(int protocol);
// First IPv4 address of `host` (a name or a dotted address), in network
// byte order. Reentrant: safe on several threads at once.
bool ResolveIpv4(const std::string& host, uint32_t& address);
// Connects to `address` (network byte order) and `port` (host order).
bool ConnectIpv4(SocketHandle socket, uint32_t address, uint16_t port);
// One send call; bytes sent or -1.
int64_t SendOnce(SocketHandle socket, const void* data, size_t count);
// One receive call; bytes received, 0 when the peer closed, -1 on error
// (a reset among them), kReceiveTimedOut when the receive time-out passed.
inline constexpr int64_t kReceiveTimedOut = -2;
int64_t ReceiveOnce(SocketHandle socket, void* buffer, size_t count);
// What a receive would find right now, without waiting and without taking
// anything from the socket: used to tell whether a kept-alive connection is
// still clean before the next request goes out on it.
enum class PendingInput {
  kNone,    // nothing queued: the connection is idle
  kData,    // bytes are queued (unasked for, when no request is out)
  kClosed,  // the peer closed the connection, or it was reset
};
PendingInput PeekPendingInput(SocketHandle socket);
// One receive that leaves what it finds in the socket, waiting as
// ReceiveOnce does and with its results: the next receive gets the same
// bytes again.
int64_t PeekOnce(SocketHandle socket, void* buffer, size_t count);
// Receive time-out for every later receive; 0 waits without limit.
bool SetReceiveTimeout(SocketHandle socket, uint32_t milliseconds);
// Shuts both directions down and releases the handle.
void ShutdownAndClose(SocketHandle socket);

}  // namespace kestrel::platform
