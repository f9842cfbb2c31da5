// Fetches one URL into a local file with IEAdList, as the engine does, and
// prints the seconds it took, the bytes counted and the process's peak
// resident set in KiB: "seconds bytes peak_kib".
// Usage: http_fetch URL LOCAL_PATH (both in the system's 8-bit form).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "net/Download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_fetch URL LOCAL_PATH\n");
    return 2;
  }
  kestrel::IEAdList client;
  client.SetUrl(argv[1]);
  auto start = std::chrono::steady_clock::now();
  bool ok = client.Download(argv[2]);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t counted = client.TakeReceivedBytes();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %lld %ld\n", seconds, static_cast<long long>(counted), usage.ru_maxrss);
  return ok ? 0 : 1;
}
