// Data and the timed step of the install benchmark (driven by run.sh).
//   bench_install generate <dir> <files> <bytes> <seed>
//       writes <files> files totalling <bytes> into a nested tree
//       (dNN\eNN\fileNNNN.bin); the seed makes an old and a new release
//       of the same tree differ in every byte.
//   bench_install describe <update.dat> <files>
//       writes a description whose section "update" lists every file.
//   bench_install install <host-dir>
//       runs the install thread's body over <host-dir> (native path with a
//       trailing '/'), its staged files in UpdateTemp/update/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "update/Unit_update.h"

namespace {

// 100 folders of 100 files each for 10,000 files; names by plain numbering.
std::string RelativeName(int i, char sep) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "d%02d%ce%02d%cfile%05d.bin", i % 10, sep, (i / 10) % 10,
                sep, i);
  return buffer;
}

int Generate(const std::string& dir, int files, int64_t bytes, uint64_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  std::vector<char> buffer;
  for (int i = 0; i < files; ++i) {
    int64_t size = bytes / files + (i == 0 ? bytes % files : 0);
    buffer.resize(static_cast<size_t>(size));
    for (size_t j = 0; j + 8 <= buffer.size(); j += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      __builtin_memcpy(&buffer[j], &state, 8);
    }
    std::string path8;
    kestrel::platform::FromNativePath(dir + RelativeName(i, '/'), path8);
    kestrel::platform::ForceDirectories(kestrel::platform::ExtractFilePath(path8));
    if (!kestrel::platform::WriteWholeFile(path8, std::string_view(buffer.data(), buffer.size())))
      return 1;
  }
  return 0;
}

int Describe(const std::string& file, int files) {
  std::string text = "[update]\r\n";
  for (int i = 0; i < files; ++i) text += RelativeName(i, '\\') + "=0\r\n";
  std::string path8;
  kestrel::platform::FromNativePath(file, path8);
  return kestrel::platform::WriteWholeFile(path8, text) ? 0 : 1;
}

int Install(const std::string& host) {
  std::string host8;
  kestrel::platform::FromNativePath(host, host8);
  kestrel::TUpdate engine(nullptr, host8);
  engine.SetListValueForTest("bench");
  engine.InstallThreadBody();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "generate") {
    return Generate(args[1], std::atoi(args[2].c_str()), std::atoll(args[3].c_str()),
                    std::strtoull(args[4].c_str(), nullptr, 10));
  }
  if (args.size() == 3 && args[0] == "describe")
    return Describe(args[1], std::atoi(args[2].c_str()));
  if (args.size() == 2 && args[0] == "install") return Install(args[1]);
  std::fprintf(stderr, "usage: see the header of install_bench.cpp\n");
  return 2;
}
