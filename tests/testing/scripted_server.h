// A small HTTP server on 127.0.0.1 whose every answer is scripted by the
// test, for the faults a real server will not produce. Each connection
// runs on its own thread: the request head is read and recorded, then the
// script writes whatever it likes (or nothing).
// Thread-safety: the public members may be called from the test's thread
// while connections run.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::testing {

class ScriptedConnection {
 public:
  using Recorder = std::function<void(const std::string&)>;
  ScriptedConnection(int fd, std::string request, const std::atomic<bool>* stopping,
                     Recorder record)
      : fd_(fd), request_(std::move(request)), stopping_(stopping), record_(std::move(record)) {}
  const std::string& Request() const { return request_; }
  // Waits for the next request on this kept-alive connection and records
  // it; false when the client closed the connection (or the server stops).
  bool NextRequest();
  // The request target of the first line ("/a%20b.dat").
  std::string Target() const;
  bool Write(const std::string& bytes);
  // Writes `bytes` in pieces of `piece` bytes, `delay_ms` apart.
  bool Trickle(const std::string& bytes, size_t piece, int delay_ms);
  // Sleeps up to `ms`, returning early (false) when the server stops.
  bool Sleep(int ms);
  // Aborts the connection with a TCP reset.
  void Reset();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string request_;
  const std::atomic<bool>* stopping_;
  Recorder record_;
};

// Reads one request head from `fd` (bounded); empty when the peer closed
// before sending anything.
std::string ReadRequestHead(int fd, const std::atomic<bool>& stopping);

// A loopback port on which nothing listens right now (bound, then
// released): a refused connection, or a port for a server to take.
int UnusedLoopbackPort();

// A socket listening on 127.0.0.1 at a port the system picks (set in
// `port`), with `backlog`; -1 when it cannot be made.
int ListenOnLoopback(int backlog, int& port);

class ScriptedServer {
 public:
  using Script = std::function<void(ScriptedConnection&)>;
  explicit ScriptedServer(Script script);
  ~ScriptedServer();  // stops accepting, ends sleeping scripts, joins
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  std::vector<std::string> Requests() const;
  int ConnectionCount() const { return connections_; }

  // Helpers for common answers.
  static std::string Response(int status, const std::string& body,
                              const std::string& extra_headers = "");

 private:
  void AcceptLoop();
  void Serve(int fd);

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kestrel::testing
