// Fetches one URL into a local file with IEAdList, as the engine does, and
// prints the seconds it took, the bytes counted and the process's peak
// resident set in KiB: "seconds bytes peak_kib".
// Usage: http_fetch URL LOCAL_PATH (both in the system's 8-bit form).
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "net/Download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_fetch URL LOCAL_PATH\n");
    return 2;
  }
  kestrel::IEAdList client;
  client.SetUrl(argv[1]);
  // Taken every 100 ms, as the window's speed display takes it every
  // second, so that bodies beyond 2 GiB are counted exactly. The taker
  // wakes as soon as the fetch ends: a plain sleep would hold the exit
  // back by up to 100 ms, which the timing from outside would count.
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  int64_t counted = 0;
  std::thread taker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }))
      counted += client.TakeReceivedBytes();
  });
  auto start = std::chrono::steady_clock::now();
  bool ok = client.Download(argv[2]);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  wake.notify_one();
  taker.join();
  counted += client.TakeReceivedBytes();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %lld %ld\n", seconds, static_cast<long long>(counted), usage.ru_maxrss);
  return ok ? 0 : 1;
}
