// Benchmark driver for the download thread.
//   generate WWW HOST FILES  writes FILES files of 4 KiB to 1 MiB under
//       WWW/rel/update/, the release description into
//       HOST/UpdateTemp/update.dat and their paths below the server's
//       address, one a line, into WWW/paths.txt
//   sign WWW HOST  makes a release key, signs WWW/rel with a manifest of
//       every file's strong digest and sets HOST up to require it (its key
//       file and list.dat)
//   run HOST BASE_URL FILES  empties the staging folder, runs the download
//       thread's body once and prints its time in seconds; fails unless it
//       ended with kDownloadComplete and every file arrived. A HOST set up
//       by sign runs the check first, so the download holds every file to
//       its strong digest as well.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/message_target.h"
#include "support/md5_digest.h"
#include "update/Unit_update.h"
#include "update/release_manifest.h"

namespace {

// Counts the codes the window would get.
class CountingTarget : public kestrel::platform::IMessageTarget {
 public:
  kestrel::platform::MsgResult Send(kestrel::platform::MsgId, kestrel::platform::WParam w,
                                    kestrel::platform::LParam) override {
    if (kestrel::NotifyCodeOf(w) == kestrel::NotifyCode::kFileStarts) ++announced;
    return 0;
  }
  bool Post(kestrel::platform::MsgId, kestrel::platform::WParam w,
            kestrel::platform::LParam) override {
    last = kestrel::NotifyCodeOf(w);
    return true;
  }
  int announced = 0;
  kestrel::NotifyCode last{};
};

int Generate(const std::string& www, const std::string& host, size_t files) {
  std::mt19937_64 rng(4096);
  std::string section = "[update]\n", urls, content;
  for (size_t i = 0; i < files; ++i) {
    char folder[16], name[32];
    std::snprintf(folder, sizeof folder, "d%02zu", i % 20);
    std::snprintf(name, sizeof name, "f%04zu.bin", i);
    size_t size = 4096 + rng() % (1024 * 1024 - 4096 + 1);
    content.resize(size);
    for (size_t j = 0; j < size; j += 8) {
      uint64_t word = rng();
      for (size_t k = 0; k < 8 && j + k < size; ++k)
        content[j + k] = static_cast<char>(word >> (8 * k));
    }
    std::filesystem::create_directories(www + "/rel/update/" + folder);
    std::ofstream(www + "/rel/update/" + folder + "/" + name, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(size));
    section += std::string(folder) + "\\" + name + "=" + kestrel::Md5OfBytes(content) + "\n";
    urls += "rel/update/" + std::string(folder) + "/" + name + "\n";
  }
  std::filesystem::create_directories(host + "/UpdateTemp");
  std::ofstream(host + "/UpdateTemp/update.dat", std::ios::binary) << section;
  std::ofstream(www + "/rel/update.dat", std::ios::binary) << section;
  std::ofstream(www + "/rel/log.dat", std::ios::binary) << "changes\n";
  std::ofstream(www + "/paths.txt", std::ios::binary) << urls;
  return 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Sign(const std::string& www, const std::string& host) {
  kestrel::ReleasePublicKey pub;
  kestrel::ReleaseSecretKey sec;
  if (!kestrel::GenerateReleaseKeys(pub, sec)) return 1;
  kestrel::ReleaseManifest m;
  m.Release = "rel";
  m.Sequence = 1;
  m.DescriptionDigest = kestrel::StrongDigestOf(ReadAll(www + "/rel/update.dat"));
  m.ChangeLogDigest = kestrel::StrongDigestOf(ReadAll(www + "/rel/log.dat"));
  const std::filesystem::path files = www + "/rel/update";
  for (const auto& e : std::filesystem::recursive_directory_iterator(files)) {
    if (!e.is_regular_file()) continue;
    std::string name = std::filesystem::relative(e.path(), files).string();
    for (char& c : name) c = c == '/' ? '\\' : c;
    m.Files[name] = kestrel::StrongDigestOf(ReadAll(e.path().string()));
  }
  std::ofstream(www + "/rel/manifest.dat", std::ios::binary) << kestrel::SignManifest(sec, m);
  std::filesystem::create_directories(host + "/UpdateTemp");
  std::ofstream(host + "/kestrel.pub") << kestrel::HexOf(pub.data(), pub.size()) << "\n";
  std::ofstream(host + "/UpdateTemp/list.dat") << "[LIST]\nrel=rel\n";
  return 0;
}

int Run(const std::string& host, const std::string& base_url, size_t files) {
  std::filesystem::remove_all(host + "/UpdateTemp/update");
  std::string base;
  if (!kestrel::platform::FromNativePath(host + "/", base)) return 2;
  CountingTarget target;
  kestrel::TUpdate engine(&target, base);
  engine.SetServerUrl(base_url);
  engine.SetListValueForTest("rel");
  auto start = std::chrono::steady_clock::now();
  if (std::filesystem::exists(host + "/kestrel.pub")) {
    engine.SetListKey("rel");
    engine.CheckThreadBody();
    if (target.last != kestrel::NotifyCode::kCheckOver) {
      std::fprintf(stderr, "the check ended with %d\n", static_cast<int>(target.last));
      return 1;
    }
  }
  engine.DownloadThreadBody();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (target.last != kestrel::NotifyCode::kDownloadComplete ||
      target.announced != static_cast<int>(files)) {
    std::fprintf(stderr, "download ended with %d after %d files\n", static_cast<int>(target.last),
                 target.announced);
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 5)
    return Generate(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  if (mode == "sign" && argc == 4) return Sign(argv[2], argv[3]);
  if (mode == "run" && argc == 5) return Run(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  std::fprintf(stderr,
               "usage: %s generate WWW HOST FILES | sign WWW HOST | run HOST BASE_URL FILES\n",
               argv[0]);
  return 2;
}
