// IEAdList: the HTTP/1.1 GET client that fetches one resource per call into
// a local file, over a blocking IPv4 TCP socket.
//
// Thread-safety: SetUrl and Download run on one thread at a time (the
// engine's current worker). TakeReceivedBytes may be called from any
// thread at any time; the counter is updated with atomic operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kestrel {

class IEAdList {
 public:
  IEAdList();
  ~IEAdList();
  IEAdList(const IEAdList&) = delete;
  IEAdList& operator=(const IEAdList&) = delete;

  void SetUrl(const std::string& url);
  // True exactly when status 200 with a positive Content-Length arrived
  // and that many body bytes were written to `local_path` (8-bit form).
  bool Download(const std::string& local_path);
  int32_t TakeReceivedBytes();

  // Read-only views for tests.
  const std::string& GetHost() const { return Host; }
  const std::string& GetPath() const { return Path; }
  int32_t GetPort() const { return Port; }
  std::string BuildRequest(const std::string& host, const std::string& path) const;

 private:
  bool CreateSocket();
  bool Connect(const std::string& host);
  bool SendRequest(const std::string& request);
  void ReadHeader();
  bool SetTimeout(uint32_t milliseconds);
  int32_t GetStatusCode() const;
  int32_t GetHeaderValue(const char* name, char* buffer, int32_t size) const;
  int32_t Receive(char* buffer, int32_t count);
  void CloseSocket();

  int Socket = -1;
  int32_t Port = 80;
  std::atomic<int32_t> ReceivedBytes{0};
  std::string Host;
  std::string Path;
  char Header[1024] = {};
  int32_t HeaderLength = 0;
  bool HeaderRead = false;
  bool Connected = false;
};

// Process-wide stop request for the running download: 1 = stop.
extern std::atomic<uint8_t> StopFlag;

}  // namespace kestrel
