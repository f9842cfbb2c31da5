// A whole update run (check, download, install) against a real web server,
// with and without a release key: a signed release installs; a description,
// signature or release that does not match is refused at the check with
// kDescriptionFailed, nothing else is fetched, and the host folder stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Md5.h"
#include "testing/nginx_server.h"
#include "testing/recording_target.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"
#include "update/release_signature.h"

namespace kestrel {
namespace {

using enum NotifyCode;

namespace fs = std::filesystem;

const std::string kNewApp = "new program bytes";

std::string Description(const std::string& digest) {
  return "[update]\r\napp.exe=" + digest + "\r\n[verfile]\r\nfile=ver.ini\r\n";
}

// Everything under the host folder but the updater's own temporary folder.
std::map<std::string, std::string> HostFiles(const testing::TempDir& host) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(host.Path())) {
    std::string rel = fs::relative(e.path(), host.Path()).string();
    if (rel.rfind("UpdateTemp", 0) == 0 || !e.is_regular_file()) continue;
    files[rel] = testing::ReadNative(e.path().string());
  }
  return files;
}

class SignedReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::NginxServer::Available()) GTEST_SKIP() << "nginx not installed";
    ASSERT_TRUE(GenerateReleaseKeys(pub, sec));
    site.Write("v2/update/app.exe", kNewApp);
    site.Write("v2/log.dat", "changes\r\n");
    description = Description(Md5OfFile(site.Path8() + "v2\\update\\app.exe"));
    site.Write("v2/update.dat", description);
    host.Write("app.exe", "old program");
    host.Write("ver.ini", "[app]\r\nver=v1\r\n");
    host.Write("UpdateTemp/list.dat", "[LIST]\r\nmain=v2\r\n");
    nginx = std::make_unique<testing::NginxServer>(site.Path());
  }
  void DeployKey() { host.Write(kReleaseKeyFileName, HexOf(pub.data(), pub.size()) + "\n"); }

  // The phases in the window's order, each on this thread; the next one
  // runs only after the closing code that allows it.
  std::vector<NotifyCode> RunUpdate() {
    testing::RecordingTarget target;
    TUpdate engine(&target, host.Path8());
    engine.SetServerUrl(nginx->BaseUrl());
    engine.SetListKey("main");
    engine.CheckThreadBody();
    std::vector<NotifyCode> codes = target.Codes();
    if (codes.back() != kCheckOver) return codes;
    engine.DownloadThreadBody();
    codes = target.Codes();
    if (codes.back() != kDownloadComplete) return codes;
    engine.InstallThreadBody();
    return target.Codes();
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> paths;
    std::string log = nginx->AccessLog();
    for (size_t pos = 0; (pos = log.find("GET ", pos)) != std::string::npos; pos += 4) {
      paths.push_back(log.substr(pos + 4, log.find(' ', pos + 4) - pos - 4));
    }
    return paths;
  }

  ReleasePublicKey pub;
  ReleaseSecretKey sec;
  std::string description;
  testing::TempDir site, host;
  std::unique_ptr<testing::NginxServer> nginx;
};

const std::vector<NotifyCode> kInstalled = {
    kDescriptionFetched, kChangeLogFetched, kCheckOver,       kDownloadStarts,
    kFileStarts,         kDownloadComplete, kClosingPrograms, kCopyingFiles,
    kDeletingFiles,      kStartingPrograms, kInstallOver};

TEST_F(SignedReleaseTest, SignedReleaseInstalls) {
  DeployKey();
  site.Write("v2/update.dat.sig", SignRelease(sec, "v2", description));
  EXPECT_EQ(RunUpdate(), kInstalled);
  EXPECT_EQ(host.Read("app.exe"), kNewApp);
  EXPECT_NE(host.Read("ver.ini").find("ver=v2"), std::string::npos);
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"/v2/update.dat", "/v2/manifest.dat", "/v2/update.dat.sig",
                                      "/v2/log.dat", "/v2/update/app.exe"}));
}

TEST_F(SignedReleaseTest, AnythingButTheRightSignatureIsRefusedAndNothingChanges) {
  DeployKey();
  std::string flipped_description = description;
  flipped_description[10] ^= 0x20;
  std::string good_sig = SignRelease(sec, "v2", description);
  std::string flipped_sig = good_sig;
  flipped_sig[0] = flipped_sig[0] == 'a' ? 'b' : 'a';
  const struct {
    const char* what;
    std::string served_description;  // empty: the real one
    std::string served_sig;          // empty: none on the server
  } cases[] = {
      {"one byte of update.dat flipped", flipped_description, good_sig},
      {"one digit of the signature flipped", "", flipped_sig},
      {"the signature of another release", "", SignRelease(sec, "v1", description)},
      {"no signature on the server", "", ""},
      {"raw 64 bytes instead of hex", "", std::string(64, 'A')},
  };
  const auto before = HostFiles(host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site.Write("v2/update.dat", c.served_description.empty() ? description : c.served_description);
    fs::remove(site.Path() + "v2/update.dat.sig");
    if (!c.served_sig.empty()) site.Write("v2/update.dat.sig", c.served_sig);
    size_t requests_before = Requests().size();
    EXPECT_EQ(RunUpdate(), std::vector<NotifyCode>{kDescriptionFailed});
    std::vector<std::string> requests = Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(requests_before));
    EXPECT_EQ(requests, (std::vector<std::string>{"/v2/update.dat", "/v2/manifest.dat",
                                                  "/v2/update.dat.sig"}));
    EXPECT_EQ(HostFiles(host), before);
    EXPECT_FALSE(host.Exists("UpdateTemp/update.dat"));

    // Even a window that went on regardless would find nothing to act on.
    testing::RecordingTarget target;
    TUpdate engine(&target, host.Path8());
    engine.SetListValueForTest("v2");
    engine.SetServerUrl(nginx->BaseUrl());
    engine.DownloadThreadBody();
    engine.InstallThreadBody();
    EXPECT_EQ(target.Codes().front(), kNothingToUpdate);
    EXPECT_EQ(HostFiles(host), before);
  }
}

TEST_F(SignedReleaseTest, WithoutAKeyReleasesInstallUnsigned) {
  EXPECT_EQ(RunUpdate(), kInstalled);
  EXPECT_EQ(host.Read("app.exe"), kNewApp);
  for (const std::string& path : Requests()) EXPECT_EQ(path.find(".sig"), std::string::npos);
}

TEST_F(SignedReleaseTest, UnreadableKeyFileRefusesEvenASignedRelease) {
  host.Write(kReleaseKeyFileName, "not a key\n");
  site.Write("v2/update.dat.sig", SignRelease(sec, "v2", description));
  const auto before = HostFiles(host);
  EXPECT_EQ(RunUpdate(), std::vector<NotifyCode>{kDescriptionFailed});
  EXPECT_EQ(Requests(), std::vector<std::string>{"/v2/update.dat"});
  EXPECT_EQ(HostFiles(host), before);
}

}  // namespace
}  // namespace kestrel
