/*
 * Runs a listening socket on one accepting thread and hands each connection to a worker thread,
 * which reads and records the request head and then calls the test's script with a
 * ScriptedConnection. The workers and the accepting thread share the list of open sockets, and the
 * workers also share the request log, all under one mutex. A single stopping flag, polled by the
 * waits here, lets the destructor end idle reads and sleeping scripts before it joins the threads.
 */
#include "testing/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace kestrel::testing {

std::string ScriptedConnection::Target() const {
  size_t start = request_.find(' ');
  // For "GET /a HTTP/1.1" start is 3 and end is 6, so the two characters from index 4, "/a", are
  // returned.
  if (start == std::string::npos) return std::string();
  size_t end = request_.find(' ', start + 1);
  return request_.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

bool ScriptedConnection::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedConnection::Trickle(const std::string& bytes, size_t piece, int delay_ms) {
  // `piece` must be at least 1, because it is the loop's step. Ten bytes with a piece of 4 go out
  // as 4, 4 and 2, with two pauses and none after the last.
  for (size_t i = 0; i < bytes.size(); i += piece) {
    if (!Write(bytes.substr(i, piece))) return false;
    if (i + piece < bytes.size() && !Sleep(delay_ms)) return false;
  }
  return true;
}

bool ScriptedConnection::Sleep(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (stopping_->load()) return false;
    // Sleeping in slices of at most 10 ms bounds how long a stopping server waits for this script.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
  }
  return !stopping_->load();
}

bool ScriptedConnection::NextRequest() {
  // The previous request is replaced even when this read yields nothing, so Request() is empty
  // after a false return.
  request_ = ReadRequestHead(fd_, *stopping_);
  if (request_.empty()) return false;
  record_(request_);
  return true;
}

std::string ReadRequestHead(int fd, const std::atomic<bool>& stopping) {
  std::string request;
  char c;
  // Reading one byte at a time stops exactly after the blank line, leaving a body or a following
  // request in the socket for the script.
  while (request.size() < 65536 && request.find("\r\n\r\n") == std::string::npos) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 50) == 0) {
      if (stopping) break;
      continue;
    }
    if (::recv(fd, &c, 1, 0) != 1) break;
    request.push_back(c);
  }
  return request;
}

void ScriptedConnection::Reset() {
  linger lin{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
  ::shutdown(fd_, SHUT_RDWR);
}

int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

int ListenOnLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A failed socket() short-circuits the later calls. On any failure `port` keeps its old value.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  listen_fd_ = ListenOnLoopback(64, port_);
  if (listen_fd_ < 0) throw std::runtime_error("scripted server: bind/listen failed");
  // Started last, when the socket and port are set; a throw above leaves no thread to join.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the accepting thread has ended, no connection or worker can be added, so workers_ can be
  // walked below without the lock.
  acceptor_.join();
  ::close(listen_fd_);
  {
    // The lock is released before the joins, since each worker needs it to remove its own socket.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string ScriptedServer::Response(int status, const std::string& body,
                                     const std::string& extra_headers) {
  // Each extra header must end with its own CRLF, because the last CRLF here forms the blank line
  // before the body.
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" +
         body;
}

void ScriptedServer::AcceptLoop() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptedServer::Serve(int fd) {
  auto record = [this](const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  };
  std::string request = ReadRequestHead(fd, stopping_);
  // A connection that sends nothing is still recorded, as an empty string.
  record(request);
  ScriptedConnection conn(fd, request, &stopping_, record);
  if (!stopping_) script_(conn);
  // Removing and closing the socket under one lock keeps the destructor from shutting down a
  // descriptor number that has already been reused.
  std::lock_guard<std::mutex> lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace kestrel::testing
