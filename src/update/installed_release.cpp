/*
 * Keeps the highest installed release sequence in a small text record, and writes it and any next
 * key at the end of an install. Writer and parser share one header, so what is written reads back.
 * The new contents are worked out from the record on disk before any file is replaced, which keeps
 * the sequence from going down.
 */
#include "update/installed_release.h"

#include <charconv>

#include "platform/files.h"

namespace kestrel {

namespace {

constexpr char kHeader[] = "kestrel-installed 1\nsequence ";
// The record is a few dozen bytes; anything much larger is not one.
constexpr size_t kMaxRecordBytes = 256;

// Accepts one spelling per number: "7" passes, while "07", "+7" and "7 " are refused.
bool ParseRecord(std::string_view text, uint64_t& sequence) {
  const std::string_view header = kHeader;
  // The size test comes first: it leaves room for a digit and the newline, so the length
  // subtraction below cannot wrap.
  if (text.size() <= header.size() + 1 || text.substr(0, header.size()) != header ||
      text.back() != '\n') {
    return false;
  }
  std::string_view digits = text.substr(header.size(), text.size() - header.size() - 1);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // A number above 18446744073709551615 gives an error here instead of wrapping to a small
  // sequence.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
  return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

InstalledRelease LoadInstalledRelease(const std::string& temp_dir) {
  using State = InstalledRelease::State;
  InstalledRelease installed;
  const std::string path = temp_dir + kInstalledReleaseName;
  if (!platform::PathExists(path)) return installed;
  platform::File file;
  std::string text;
  // Set before the open, so each early return below reports damage; only a full parse lifts it.
  installed.state = State::kDamaged;
  if (!file.Open(path, platform::File::Mode::kRead)) return installed;
  const int64_t size = file.Size();
  // Checked before the resize, so an oversized file is never read into memory.
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxRecordBytes) return installed;
  text.resize(static_cast<size_t>(size));
  if (file.Read(text.data(), text.size()) != size) return installed;
  if (ParseRecord(text, installed.Sequence)) installed.state = State::kRecorded;
  return installed;
}

std::string InstalledReleaseText(uint64_t sequence) {
  return std::string(kHeader) + std::to_string(sequence) + "\n";
}

bool ReplaceFileAtomically(const std::string& path8, const std::string& content) {
  const std::string temp = path8 + ".new";
  platform::File file;
  bool ok = file.Open(temp, platform::File::Mode::kCreateAlways) &&
            file.Write(content.data(), content.size()) && file.Flush();
  // Closed before the rename or removal, which Windows can refuse while the file is open.
  file.Close();
  if (ok) ok = platform::RenameFile(temp, path8);
  if (!ok) platform::RemoveFile(temp);
  return ok;
}

std::vector<InstalledReleaseFile> InstalledReleaseFiles(const std::string& temp_dir,
                                                        const ReleaseManifest& manifest) {
  const InstalledRelease installed = LoadInstalledRelease(temp_dir);
  uint64_t sequence = manifest.Sequence;
  // With 12 recorded, installing release 9 writes 12 again.
  if (installed.state == InstalledRelease::State::kRecorded && installed.Sequence > sequence)
    sequence = installed.Sequence;
  std::vector<InstalledReleaseFile> files;
  // This path is relative to the host folder, so `temp_dir` must be its "UpdateTemp\" folder for
  // the next load to find the record.
  files.push_back(
      {std::string("UpdateTemp\\") + kInstalledReleaseName, InstalledReleaseText(sequence)});
  if (manifest.NextKey) {
    files.push_back(
        {kReleaseKeyFileName, HexOf(manifest.NextKey->data(), manifest.NextKey->size()) + "\n"});
  }
  return files;
}

bool RecordInstalledRelease(const std::string& base_dir, const std::string& temp_dir,
                            const ReleaseManifest& manifest) {
  bool ok = true;
  // The write stands before `&& ok`, so a failed record does not skip the key file.
  for (const InstalledReleaseFile& file : InstalledReleaseFiles(temp_dir, manifest))
    ok = ReplaceFileAtomically(base_dir + file.Path, file.Content) && ok;
  return ok;
}

}  // namespace kestrel
