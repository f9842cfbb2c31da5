// Benchmark driver for TUpdate::BuildChangeList.
//   generate DIR FILES BYTES  writes FILES files of BYTES in total under
//                             DIR, half of them listed with their own digest
//                             and half with another, in a shuffled order,
//                             plus DIR/UpdateTemp/update.dat and
//                             DIR/files.txt (the native paths, NUL-separated)
//   run DIR                   builds the change list once, checks it and
//                             prints the build's time in seconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/md5_digest.h"
#include "update/Unit_update.h"

namespace {

int Generate(const std::string& dir, size_t files, size_t bytes) {
  std::mt19937_64 rng(20261220);
  // Sizes spread evenly between 1 byte and twice the mean, then the last
  // one takes up the rounding so that the total is exact.
  std::vector<size_t> sizes(files);
  size_t total = 0;
  for (size_t& size : sizes) total += size = 1 + rng() % (2 * bytes / files);
  if (total > bytes) {
    for (size_t& size : sizes) size = std::max<size_t>(1, size * bytes / total);
    total = 0;
    for (size_t size : sizes) total += size;
  }
  sizes.back() += bytes - total;
  std::vector<size_t> order(files);
  for (size_t i = 0; i < files; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);

  std::string section = "[update]\n", list, expected;
  std::string content;
  for (size_t i : order) {
    char name[64];
    std::snprintf(name, sizeof name, "d%03zu\\f%05zu.bin", i % 100, i);
    std::string native = dir + "/" + std::string(name, 4) + "/" + std::string(name + 5);
    std::filesystem::create_directories(dir + "/" + std::string(name, 4));
    content.resize(sizes[i]);
    for (char& c : content) c = static_cast<char>(rng());
    std::ofstream(native, std::ios::binary).write(content.data(), content.size());
    bool current = i % 2 == 0;
    section +=
        std::string(name) + "=" + kestrel::Md5OfBytes(current ? content : content + "!") + "\n";
    if (!current) expected += std::string(name) + "\n";
    list += native + '\0';
  }
  std::filesystem::create_directories(dir + "/UpdateTemp");
  std::ofstream(dir + "/UpdateTemp/update.dat", std::ios::binary) << section;
  std::ofstream(dir + "/files.txt", std::ios::binary) << list;
  std::ofstream(dir + "/expected.txt", std::ios::binary) << expected;
  return 0;
}

int Run(const std::string& dir) {
  std::string base;
  if (!kestrel::platform::FromNativePath(dir + "/", base)) return 2;
  kestrel::TUpdate engine(nullptr, base);
  kestrel::platform::TIniFile ini(engine.GetTempDir() + "update.dat");
  std::vector<std::string> keys;
  ini.ReadSection("update", keys);

  auto start = std::chrono::steady_clock::now();
  engine.BuildChangeList(keys, ini);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string listed;
  for (const kestrel::ChangeItem& item : engine.GetChangeList()) listed += item.first + "\n";
  std::string expected;
  kestrel::platform::ReadWholeFile(base + "expected.txt", expected);
  if (listed != expected) {
    std::fprintf(stderr, "change list differs from the expected one (%zu entries)\n",
                 engine.GetChangeList().size());
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 5)
    return Generate(argv[2], std::strtoull(argv[3], nullptr, 10),
                    std::strtoull(argv[4], nullptr, 10));
  if (mode == "run" && argc == 3) return Run(argv[2]);
  std::fprintf(stderr, "usage: %s generate DIR FILES BYTES | run DIR\n", argv[0]);
  return 2;
}
