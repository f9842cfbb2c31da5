// A relay on 127.0.0.1 in front of a real server that lets a TLS handshake
// through at full speed and then drips every byte the server sends, one
// per `delay_ms`: a server that answers, but too slowly to finish a record
// within any receive time-out. The drip starts once the client has sent
// its first application-data record, its request under TLS 1.2 (the
// server is to be held to TLS 1.2: under 1.3 the client's Finished is such
// a record too). One connection at a time.
// Thread-safety: one thread constructs and destroys; Port() is const.
#pragma once

#include <atomic>
#include <thread>

namespace kestrel::testing {

class DrippingRelay {
 public:
  DrippingRelay(int server_port, int delay_ms);
  ~DrippingRelay();  // ends the connection in progress and joins
  DrippingRelay(const DrippingRelay&) = delete;
  DrippingRelay& operator=(const DrippingRelay&) = delete;

  int Port() const { return port_; }

 private:
  void Serve();
  void Relay(int client, int server);

  int server_port_;
  int delay_ms_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kestrel::testing
