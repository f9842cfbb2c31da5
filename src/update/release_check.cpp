#include "update/release_check.h"

#include <chrono>

#include "platform/files.h"
#include "update/installed_release.h"

namespace kestrel {

namespace {

using KeyState = ReleaseKeySetting::State;

// A statement file's bytes, or false when it is missing, larger than `max`
// or unreadable. The size is looked at before anything is read.
bool ReadBoundedFile(const std::string& path8, size_t max, std::string& content) {
  platform::File file;
  if (!file.Open(path8, platform::File::Mode::kRead)) return false;
  const int64_t size = file.Size();
  if (size < 0 || static_cast<uint64_t>(size) > max) return false;
  content.resize(static_cast<size_t>(size));
  for (size_t done = 0; done < content.size();) {
    const int64_t got = file.Read(content.data() + done, content.size() - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

ReleaseVerdict Refuse(std::string why) {
  ReleaseVerdict verdict;
  verdict.Refusal = std::move(why);
  return verdict;
}

// The manifest, once its signature has verified, against this host.
ReleaseVerdict JudgeManifest(const ReleaseCheck& c, const ReleaseManifest& m,
                             const InstalledRelease& installed) {
  if (m.Release != c.Release)
    return Refuse("the signed manifest is for release " + m.Release + ", not " + c.Release);
  if (installed.state == InstalledRelease::State::kRecorded && m.Sequence < installed.Sequence) {
    return Refuse("release sequence " + std::to_string(m.Sequence) +
                  " is older than the installed sequence " + std::to_string(installed.Sequence) +
                  " (an old release served again)");
  }
  if (m.Expires && c.Now > *m.Expires + kExpiryAllowanceSeconds)
    return Refuse("the signed manifest expired at " + FormatUtcTime(*m.Expires));
  std::string description;
  if (!platform::ReadWholeFile(c.TempDir + "update.dat", description) ||
      StrongDigestOf(description) != m.DescriptionDigest) {
    return Refuse("update.dat does not match its digest in the signed manifest");
  }
  ReleaseVerdict verdict;
  verdict.Accepted = true;
  verdict.Manifest = m;
  return verdict;
}

ReleaseVerdict CheckManifest(const ReleaseCheck& c, const ReleasePublicKey& key,
                             const InstalledRelease& installed) {
  std::string text;
  if (!ReadBoundedFile(c.TempDir + kManifestName, kMaxManifestBytes, text))
    return Refuse("the signed manifest is larger than " + std::to_string(kMaxManifestBytes) +
                  " bytes or unreadable");
  ReleaseManifest manifest;
  if (!VerifyManifest(key, text, manifest))
    return Refuse(
        "the manifest is malformed or its signature does not verify with the release key");
  return JudgeManifest(c, manifest, installed);
}

// The older statement: a signature over the name and update.dat alone.
ReleaseVerdict CheckOldSignature(const ReleaseCheck& c, const ReleasePublicKey& key,
                                 const InstalledRelease& installed) {
  if (installed.state != InstalledRelease::State::kNone) {
    return Refuse(
        "no signed manifest on the server; this host has installed a release with one, so "
        "update.dat.sig alone is no longer accepted");
  }
  const std::string path = c.TempDir + kReleaseSignatureName;
  std::string signature, description;
  if (!c.Fetch(c.ReleaseUrl + kReleaseSignatureName, path))
    return Refuse("neither a signed manifest nor update.dat.sig on the server");
  if (!ReadBoundedFile(path, kMaxSignatureFileBytes, signature) ||
      !platform::ReadWholeFile(c.TempDir + "update.dat", description) ||
      !VerifyRelease(key, c.Release, description, signature)) {
    return Refuse("update.dat.sig is malformed or does not verify with the release key");
  }
  ReleaseVerdict verdict;
  verdict.Accepted = true;
  return verdict;
}

ReleaseVerdict Decide(const ReleaseCheck& c, const ReleaseKeySetting& setting) {
  if (setting.state == KeyState::kBroken)
    return Refuse(std::string(kReleaseKeyFileName) + " beside the updater holds no release key");
  const InstalledRelease installed = LoadInstalledRelease(c.TempDir);
  if (installed.state == InstalledRelease::State::kDamaged) {
    return Refuse(std::string("UpdateTemp\\") + kInstalledReleaseName +
                  " (the installed release's sequence) is damaged");
  }
  if (c.Fetch(c.ReleaseUrl + kManifestName, c.TempDir + kManifestName))
    return CheckManifest(c, setting.key, installed);
  return CheckOldSignature(c, setting.key, installed);
}

}  // namespace

ReleaseVerdict CheckFetchedRelease(const ReleaseCheck& check) {
  const ReleaseKeySetting setting = LoadReleaseKeySetting(check.BaseDir);
  if (setting.state == KeyState::kNone) {
    ReleaseVerdict verdict;
    verdict.Accepted = true;
    return verdict;
  }
  // Statements from an earlier run must never stand in for this one's.
  const std::string statements[] = {check.TempDir + kManifestName,
                                    check.TempDir + kReleaseSignatureName};
  for (const std::string& path : statements) platform::RemoveFile(path);
  ReleaseVerdict verdict = Decide(check, setting);
  if (!verdict.Accepted) {
    platform::RemoveFile(check.TempDir + "update.dat");
    for (const std::string& path : statements) platform::RemoveFile(path);
  }
  return verdict;
}

bool CheckChangeLog(const ReleaseManifest& manifest, const std::string& log_path,
                    std::string& refusal) {
  if (StrongDigestOfFile(log_path) == manifest.ChangeLogDigest) return true;
  platform::RemoveFile(log_path);
  refusal = "log.dat does not match its digest in the signed manifest";
  return false;
}

int64_t UnixTimeNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kestrel
