/*
 * Turns a source folder into a release folder that the updater can fetch. ReleaseCommand parses
 * the arguments into ReleaseOptions and hands them to PublishRelease, which first works out
 * everything in memory: the sorted file list, the MD5 digests, the texts of update.dat and log.dat
 * and, with --sign, the signed statements. The lists of files and digests run in parallel, so
 * entry i of one belongs to entry i of the other. Only then does WriteRelease fill a temporary
 * folder, which PutInPlace renames to its final name. Steps that fail return false and leave the
 * reason in error for ReleaseCommand to print.
 */
#include "publish/release_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/codepage.h"
#include "platform/files.h"
#include "publish/commands.h"
#include "publish/release_names.h"
#include "publish/release_signing.h"
#include "support/Md5.h"
#include "update/release_check.h"
#include "update/server_names.h"

namespace kestrel::publish {

namespace fs = std::filesystem;

const char kReleaseUsage[] =
    "SRC_DIR --name NAME --out SERVER_ROOT [--log FILE] [--close EXE]... [--delete PATH]...\n"
    "         [--runset PATH]... [--run PATH]... [--verfile PATH] [--connections N]\n"
    "         [--sign KEYFILE (--sequence N | --previous DIR) [--expires WHEN] [--next-key KEY]]\n"
    "         [--server-names cp936|utf8]";

const char kReleaseHelp[] =
    "Lays out release NAME under SERVER_ROOT as the updater fetches it:\n"
    "  SERVER_ROOT/NAME/update.dat  every file of SRC_DIR with its MD5 digest, and\n"
    "                               the install instructions below\n"
    "  SERVER_ROOT/NAME/log.dat     the change log (FILE, UTF-8 or code page 936;\n"
    "                               the release name when no FILE is given)\n"
    "  SERVER_ROOT/NAME/update/...  the files themselves\n"
    "Names are stored in code page 936, the bytes the updater requests them by.\n"
    "\n"
    "  --close EXE     end running programs with this file name before the copy\n"
    "  --delete PATH   delete this file of the host folder after the copy (or\n"
    "                  before it, when the release needs its name as a folder)\n"
    "  --runset PATH   run this program and wait for it, in the order given\n"
    "  --run PATH      then start this program without waiting\n"
    "  --verfile PATH  INI file whose [app] ver is set to NAME when it exists\n"
    "  --connections N files the updater fetches at once from this server, 1 to 16\n"
    "                  (section [server] of update.dat; without it, 8)\n"
    "  --sign KEYFILE  sign the release with the secret key that kestrel-publish\n"
    "                  keygen wrote: SERVER_ROOT/NAME/manifest.dat (the signed\n"
    "                  manifest) and SERVER_ROOT/NAME/update.dat.sig (for updaters\n"
    "                  older than the manifest)\n"
    "  --sequence N    the release's sequence number; raise it with every release:\n"
    "                  an updater refuses a release older than the one installed\n"
    "  --previous DIR  the previous release's folder: its sequence number plus one\n"
    "  --expires WHEN  updaters refuse the release after this time (UTC):\n"
    "                  YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ or a number of days (30d)\n"
    "  --next-key KEY  the public key (as keygen prints it) that the releases after\n"
    "                  this one are signed with; updaters take it on installing\n"
    "  --server-names FORM\n"
    "                  cp936 (default): files are named on the server by their\n"
    "                  code page 936 bytes, which every updater requests;\n"
    "                  utf8: by their UTF-8 names, for object stores, CDNs and\n"
    "                  servers that decode paths as UTF-8; update.dat then says\n"
    "                  so and the updater requests percent-encoded UTF-8\n"
    "                  (NAME must be ASCII: update.dat is fetched by it first)\n"
    "PATHs are relative to the host folder, with '/' or '\\' between folders,\n"
    "and never inside UpdateTemp. Source files with an execute bit are listed\n"
    "in [exec] and stay executable when installed.\n"
    "A release that exists already is replaced. A source that cannot be\n"
    "published (empty files, links, names that code page 936 cannot hold or\n"
    "that are unsafe) is refused and nothing is written.\n";

namespace {

// Moves i on to the value, so that the ++i of the loop in ParseReleaseArgs then steps past it. The
// next argument is taken whatever it looks like: --log --sign makes "--sign" the log file. When
// nothing follows, i stays where it is.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& value,
               std::string& error) {
  if (i + 1 >= args.size()) {
    error = args[i] + " needs a value";
    return false;
  }
  value = args[++i];
  return true;
}

// Looks the option up in two tables of pointers into o, so a further option with a value needs one
// more entry. The first table overwrites, so the last of two --name options wins; the second
// appends, so --run a --run b keeps both in the order given.
bool TakeOption(const std::vector<std::string>& args, size_t& i, ReleaseOptions& o,
                std::string& error) {
  const std::string& a = args[i];
  std::string v;
  std::map<std::string, std::string*> single = {{"--name", &o.name},
                                                {"--out", &o.out_root},
                                                {"--log", &o.log_file},
                                                {"--verfile", &o.verfile},
                                                {"--connections", &o.connections},
                                                {"--sign", &o.signing.key_file},
                                                {"--sequence", &o.signing.sequence},
                                                {"--previous", &o.signing.previous},
                                                {"--expires", &o.signing.expires},
                                                {"--next-key", &o.signing.next_key},
                                                {"--server-names", &o.server_names}};
  std::map<std::string, std::vector<std::string>*> repeated = {
      {"--close", &o.close}, {"--delete", &o.remove}, {"--runset", &o.runset}, {"--run", &o.run}};
  if (auto it = single.find(a); it != single.end()) {
    if (!TakeValue(args, i, v, error)) return false;
    *it->second = v;
    return true;
  }
  if (auto it = repeated.find(a); it != repeated.end()) {
    if (!TakeValue(args, i, v, error)) return false;
    it->second->push_back(v);
    return true;
  }
  error = "unknown option " + a;
  return false;
}

std::string Upper(const std::string& name8) { return UpperCaseText(name8); }

// The updater's own temporary folder lies in the host folder; a release
// must not write into it.
bool IsUpdaterFolder(const std::string& name8) {
  std::string first = name8.substr(0, name8.find('\\'));
  return Upper(first) == "UPDATETEMP";
}

// INI keys match without regard to letter case, and so do the host's file
// names on Windows: two names that differ only in case would be one entry.
bool CheckCaseClashes(const std::vector<SourceFile>& files, std::string& error) {
  // Both maps are keyed by the upper-case form, so Data\a.txt and DATA\A.TXT meet at one key and
  // the second emplace returns added as false.
  std::map<std::string, std::string> file_of, folder_of;
  for (const SourceFile& f : files) {
    // Walks whole characters because 0x5C, the backslash, can also be the second byte of a
    // double-byte character; a plain byte search would cut such a name in half. Each separator
    // yields one folder: a\b\c.txt records a and a\b.
    for (platform::Cp936Char c : platform::Cp936Chars(f.name8)) {
      if (!c.Is('\\')) continue;
      std::string folder = f.name8.substr(0, c.at);
      folder_of.emplace(Upper(folder), folder);
    }
    auto [it, added] = file_of.emplace(Upper(f.name8), f.native);
    if (!added) {
      error = f.native + ": differs from " + it->second + " only in letter case";
      return false;
    }
  }
  // Runs only after the loop above has seen every file, since the clashing folder may come from a
  // name later in the list. A file Data and a file data\x.txt clash here, because DATA is in both
  // maps.
  for (const auto& [upper, native] : file_of) {
    if (folder_of.count(upper)) {
      error = native + ": a file of this name is also a folder of the release";
      return false;
    }
  }
  return true;
}

bool CheckSourceEntry(const fs::directory_entry& entry, const std::string& name8,
                      std::string& error) {
  std::error_code ec;
  const std::string native = entry.path().string();
  // Links are tested first because is_regular_file follows them and would accept a link to a
  // regular file.
  if (entry.is_symlink(ec)) {
    error = native + ": links are not published; copy the file in";
  } else if (!entry.is_regular_file(ec)) {
    error = native + ": not a regular file";
  } else if (entry.file_size(ec) == 0 || ec) {
    error = native + ": empty files cannot be served (the updater rejects a zero length)";
  } else if (IsUpdaterFolder(name8)) {
    error = native + ": UpdateTemp is the updater's own folder in the host folder";
  } else {
    return true;
  }
  return false;
}

}  // namespace

// Arguments that start with two dashes are options; the others, even with a single dash, count as
// SRC_DIR. When this returns false, options may already be partly filled.
bool ParseReleaseArgs(const std::vector<std::string>& args, ReleaseOptions& options,
                      std::string& error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      if (!TakeOption(args, i, options, error)) return false;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 1) {
    error = "exactly one SRC_DIR expected";
    return false;
  }
  options.source_dir = positional[0];
  if (options.name.empty() || options.out_root.empty()) {
    error = "--name and --out are required";
    return false;
  }
  if (!options.server_names.empty() && options.server_names != "cp936" &&
      options.server_names != "utf8") {
    error = "--server-names takes cp936 or utf8";
    return false;
  }
  return CheckSigningOptions(options.signing, error);
}

bool CollectSourceFiles(const std::string& source_dir, std::vector<SourceFile>& files,
                        std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(source_dir, ec)) {
    error = source_dir + ": not a folder";
    return false;
  }
  fs::path base = fs::path(source_dir).lexically_normal();
  // After normalising, src/ has an empty last part, so its parent, src, is taken. The base then
  // has the same form with or without the slash, and lexically_relative turns src/a/b.txt into
  // a/b.txt.
  if (!base.has_filename()) base = base.parent_path();
  fs::recursive_directory_iterator it(base, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Folders are not recorded themselves, so an empty one leaves no trace in the release. A link
    // to a folder is not skipped but goes on to the checks below, where CheckSourceEntry refuses
    // links; the iterator does not descend into it by default.
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    std::string relative = it->path().lexically_relative(base).generic_string();
    std::string name8, why;
    if (!ToReleasePath(relative, name8, why)) {
      error = it->path().string() + ": " + why;
      return false;
    }
    if (!CheckSourceEntry(*it, name8, error)) return false;
    files.push_back({name8, it->path().string()});
  }
  if (ec) {
    error = source_dir + ": cannot be read: " + ec.message();
    return false;
  }
  // Byte order of the updater's names: the same source always gives the
  // same update.dat.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name8 < b.name8; });
  return CheckCaseClashes(files, error);
}

namespace {

// One section of the install instructions: keys alone ("close",
// "delete") or numbered labels with the path as value ("runset", "run").
bool AppendSection(const char* section, const std::vector<std::string>& items, bool labelled,
                   bool bare_names, std::string& out, std::string& error) {
  if (items.empty()) return true;
  out += std::string("[") + section + "]\r\n";
  for (size_t i = 0; i < items.size(); ++i) {
    std::string name8, why;
    bool ok =
        bare_names ? ToReleaseFileName(items[i], name8, why) : ToReleasePath(items[i], name8, why);
    if (!ok) {
      error = std::string("--") + section + " " + items[i] + ": " + why;
      return false;
    }
    // Labels count from 1 within each section: the runset items a/b.exe and c.exe give 1=a\b.exe
    // and 2=c.exe. Without labels the name itself is the key, so close turns game.exe into
    // game.exe= with no value.
    out += labelled ? std::to_string(i + 1) + "=" + name8 + "\r\n" : name8 + "=\r\n";
  }
  return true;
}

// Appends one digest per file in the order of files, which BuildDescription and CopyFiles rely on
// when they pair the two lists by index; digests must therefore be empty on entry. An empty digest
// is taken as a failure, whether the path did not convert or the file could not be hashed.
bool Digests(const std::vector<SourceFile>& files, std::vector<std::string>& digests,
             std::string& error) {
  for (const SourceFile& f : files) {
    std::string path8;
    std::string digest = platform::FromNativePath(f.native, path8) ? Md5OfFile(path8) : "";
    if (digest.empty()) {
      error = f.native + ": cannot be read";
      return false;
    }
    digests.push_back(digest);
  }
  return true;
}

bool Utf8Names(const ReleaseOptions& o) { return o.server_names == "utf8"; }

// The [server] section: how many files the updater fetches at once and the
// names it requests; left out when both stay at the updater's defaults.
bool AppendServerSection(const ReleaseOptions& o, std::string& out, std::string& error) {
  std::string keys;
  if (!o.connections.empty()) {
    const std::string& n = o.connections;
    // The length test guards std::stoi, which throws on a number too large for int: 100 fails by
    // its length, 0 and 17 fail by the range, and 16 passes.
    const bool digits = n.size() <= 2 && n.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(n) < 1 || std::stoi(n) > 16) {
      error = "--connections " + n + ": not a number from 1 to 16";
      return false;
    }
    keys += "connections=" + n + "\r\n";
  }
  if (Utf8Names(o)) keys += std::string(kServerNamesKey) + "=" + kServerNamesUtf8 + "\r\n";
  if (!keys.empty()) out += std::string("[") + kServerSection + "]\r\n" + keys;
  return true;
}

bool BuildDescription(const ReleaseOptions& o, const std::vector<SourceFile>& files,
                      const std::vector<std::string>& digests, std::string& out,
                      std::string& error) {
  out = "[update]\r\n";
  for (size_t i = 0; i < files.size(); ++i) out += files[i].name8 + "=" + digests[i] + "\r\n";
  // Files with an execute bit stay executable in the host folder; readers
  // that know no "exec" section pass it over.
  std::string exec;
  for (const SourceFile& f : files) {
    struct stat st;
    // One execute bit for owner, group or others is enough: 0755 & 0111 is 0111, while 0644 & 0111
    // is 0. A file that stat cannot reach is left out of the section and not reported here.
    if (stat(f.native.c_str(), &st) == 0 && (st.st_mode & 0111) != 0) exec += f.name8 + "=\r\n";
  }
  if (!exec.empty()) out += "[exec]\r\n" + exec;
  if (!AppendSection("close", o.close, false, true, out, error) ||
      !AppendSection("delete", o.remove, false, false, out, error) ||
      !AppendSection("runset", o.runset, true, false, out, error) ||
      !AppendSection("run", o.run, true, false, out, error)) {
    return false;
  }
  if (!o.verfile.empty()) {
    std::string path8, why;
    if (!ToReleasePath(o.verfile, path8, why)) {
      error = "--verfile " + o.verfile + ": " + why;
      return false;
    }
    out += "[verfile]\r\nfile=" + path8 + "\r\n";
  }
  return AppendServerSection(o, out, error);
}

// An empty file is a success with empty content, because the insertion then sets the failure flag
// on buffer and not on in. BuildChangeLog relies on this to report an empty log apart from one
// that cannot be opened.
bool ReadNativeFile(const std::string& native, std::string& content) {
  std::ifstream in(native, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  content = buffer.str();
  return !in.bad();
}

// log.dat is code page 936 text. A UTF-8 log (with or without a byte
// order mark) is converted; one already in code page 936 is kept.
bool BuildChangeLog(const ReleaseOptions& o, const std::string& name8, std::string& out,
                    std::string& error) {
  if (o.log_file.empty()) {
    out = name8 + "\r\n";
    return true;
  }
  std::string text, unused;
  if (!ReadNativeFile(o.log_file, text)) {
    error = o.log_file + ": cannot be read";
    return false;
  }
  // The mark is removed before the test for emptiness, so a file that holds nothing else counts as
  // empty. UTF-8 is tried before code page 936 because many UTF-8 byte sequences would also pass
  // as double-byte characters and be kept as garbled text.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (text.empty()) {
    error = o.log_file + ": empty (the updater cannot fetch an empty file)";
  } else if (platform::Utf8ToCp936(text, out)) {
    return true;
  } else if (platform::Cp936ToUtf8(text, unused)) {
    out = text;
    return true;
  } else {
    error = o.log_file + ": neither UTF-8 that code page 936 can hold nor code page 936 text";
  }
  return false;
}

// True when `inner` is `outer` or lies below it, by their absolute paths.
bool IsInside(const std::string& inner, const std::string& outer) {
  std::error_code ec;
  fs::path in = fs::weakly_canonical(fs::absolute(inner, ec), ec);
  fs::path out = fs::weakly_canonical(fs::absolute(outer, ec), ec);
  // Compares whole path parts, not characters: /srv/rel/out lies inside /srv/rel because every
  // part of the outer path is matched, but /srv/release does not.
  auto [end, unused] = std::mismatch(out.begin(), out.end(), in.begin(), in.end());
  return !ec && end == out.end();
}

bool WriteNativeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes what is still buffered, so a full disk shows up in the fail() test below; a
  // stream that never opened fails there too.
  out.close();
  return !out.fail();
}

// The server's name of a published file: its code page 936 bytes, or the
// UTF-8 the updater will request (converted back from those bytes, so that
// the two agree whatever the source's own spelling was).
std::string ServerFileName(const std::string& name8, bool utf8) {
  std::string converted;
  // Backslashes become slashes before the conversion, which leaves ServerPath none to replace in
  // the UTF-8 text. The name8 fallback may still hold backslashes, and ServerPath turns those into
  // folders.
  if (!utf8 || !platform::Cp936ToUtf8(platform::ReplaceSingleByte(name8, '\\', '/'), converted))
    return name8;
  return converted;
}

// Copies every file under `dir`/update/ by its server name and checks that
// the content did not change since its digest was taken.
bool CopyFiles(const fs::path& dir, const std::vector<SourceFile>& files,
               const std::vector<std::string>& digests, bool utf8, std::string& error) {
  for (size_t i = 0; i < files.size(); ++i) {
    fs::path target = ServerPath((dir / "update").string(), ServerFileName(files[i].name8, utf8));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // Without an overwrite option copy_file treats an existing target as an error, so two sources
    // cannot silently end up under one server name.
    if (ec || !fs::copy_file(files[i].native, target, ec)) {
      error = files[i].native + ": cannot be copied: " + ec.message();
      return false;
    }
    std::string path8;
    platform::FromNativePath(files[i].native, path8);
    // Hashes the source again after the copy. A different result means that the digest already
    // written into the description no longer fits the file.
    if (Md5OfFile(path8) != digests[i]) {
      error = files[i].native + ": changed while it was being published";
      return false;
    }
  }
  return true;
}

// Swaps the finished folder into place; an earlier release of the same
// name is moved aside first and removed only once the new one is in.
bool PutInPlace(const fs::path& staged, const fs::path& final_dir, std::string& error) {
  std::error_code ec;
  // The suffix is appended to the last part of the path, as in v2.old.4711, so the earlier release
  // stays beside final_dir and moving it is a rename within one folder.
  fs::path old = final_dir;
  old += ".old." + std::to_string(getpid());
  bool replacing = fs::exists(fs::symlink_status(final_dir, ec));
  ec.clear();  // a missing release is no error
  if (replacing) fs::rename(final_dir, old, ec);
  if (!ec) fs::rename(staged, final_dir, ec);
  if (ec) {
    error = final_dir.string() + ": cannot be put in place: " + ec.message();
    std::error_code ignored;
    // Moves the earlier release back, but only if its place is vacant: when the first rename was
    // the one that failed, the release is still there and nothing has to be undone.
    if (replacing && !fs::exists(fs::symlink_status(final_dir, ignored)))
      fs::rename(old, final_dir, ignored);
    return false;
  }
  // A failure here is not reported, since the new release is already in place; remains of the
  // earlier one may then stay behind under the .old name.
  if (replacing) fs::remove_all(old, ec);
  return true;
}

bool WriteRelease(const fs::path& staged, const fs::path& final_dir,
                  const std::vector<SourceFile>& files, const std::vector<std::string>& digests,
                  const std::string& description, const std::string& log,
                  const SignedStatements& statements, bool utf8, std::string& error) {
  std::error_code ec;
  fs::create_directories(staged / "update", ec);
  if (ec) {
    error = staged.string() + ": cannot be created: " + ec.message();
    return false;
  }
  // An empty manifest marks a release made without --sign: PublishRelease then leaves statements
  // untouched, and neither of the two signature files is written.
  const bool signed_release = !statements.manifest.empty();
  if (!WriteNativeFile(staged / "update.dat", description) ||
      !WriteNativeFile(staged / "log.dat", log) ||
      (signed_release && (!WriteNativeFile(staged / kReleaseSignatureName, statements.signature) ||
                          !WriteNativeFile(staged / kManifestName, statements.manifest)))) {
    error = staged.string() + ": cannot write update.dat, log.dat, update.dat.sig or manifest.dat";
    return false;
  }
  return CopyFiles(staged, files, digests, utf8, error) && PutInPlace(staged, final_dir, error);
}

// The signed manifest and signature of a release made with --sign: the
// strong digest of every file, of update.dat and of log.dat.
bool SignStatements(const ReleaseOptions& o, const std::string& name8,
                    const std::vector<SourceFile>& files, const std::string& description,
                    const std::string& log, SignedStatements& out, std::string& error) {
  // Fills the manifest in three steps: the fields from the options, with the current time as the
  // base for a value such as 30d, then the digests of the two texts held in memory, then one
  // digest per source file, read again from disk. The keys of Files are the code page 936 names
  // that update.dat lists, whatever --server-names says. Both texts must reach WriteRelease
  // unchanged, or their digests no longer match.
  ReleaseManifest manifest;
  manifest.Release = name8;
  if (!ResolveManifestFields(o.signing, UnixTimeNow(), manifest, error)) return false;
  manifest.DescriptionDigest = StrongDigestOf(description);
  manifest.ChangeLogDigest = StrongDigestOf(log);
  for (const SourceFile& f : files) {
    std::string path8;
    std::string digest = platform::FromNativePath(f.native, path8) ? StrongDigestOfFile(path8) : "";
    if (digest.empty()) {
      error = f.native + ": cannot be read";
      return false;
    }
    manifest.Files[f.name8] = digest;
  }
  return SignReleaseStatements(o.signing.key_file, name8, description, manifest, out, error);
}

}  // namespace

bool PublishRelease(const ReleaseOptions& o, std::string& error) {
  std::string name8, why;
  if (!ToReleaseFileName(o.name, name8, why)) {
    error = "--name " + o.name + ": " + why;
    return false;
  }
  // The updater fetches update.dat by the release name before it can read
  // how the files are named, so with UTF-8 names the release name must
  // read the same either way.
  if (Utf8Names(o) && !std::all_of(name8.begin(), name8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    error = "--name " + o.name + ": --server-names utf8 needs an ASCII release name";
    return false;
  }
  if (IsInside(o.out_root, o.source_dir)) {
    error = "--out " + o.out_root + ": lies inside " + o.source_dir +
            ", so the next release would publish this one";
    return false;
  }
  std::vector<SourceFile> files;
  std::vector<std::string> digests;
  std::string description, log;
  SignedStatements statements;
  // The order matters: the digests need the file list, the description needs both, and the signed
  // statements need the finished description and log. The chain stops at the first step that
  // fails, before anything is created under the server root.
  if (!CollectSourceFiles(o.source_dir, files, error) || !Digests(files, digests, error) ||
      !BuildDescription(o, files, digests, description, error) ||
      !BuildChangeLog(o, name8, log, error) ||
      (!o.signing.key_file.empty() &&
       !SignStatements(o, name8, files, description, log, statements, error))) {
    return false;
  }
  std::error_code ec;
  fs::path root(o.out_root);
  // Noted before the root is created, so that a failed run does not remove a root that was there
  // before it.
  bool root_existed = fs::exists(root, ec);
  fs::create_directories(root, ec);
  fs::path final_dir = ServerPath(o.out_root, name8);
  // With process number 4711, release v2 is built in .v2.partial.4711 directly under the server
  // root, so the last step is a rename between neighbours, and the number keeps the folder apart
  // from that of another running process.
  fs::path staged = ServerPath(o.out_root, "." + name8 + ".partial." + std::to_string(getpid()));
  // Clears what an earlier process with the same number may have left, since copy_file would stop
  // at files that exist already. The value of ec is not tested here; a root that could not be
  // created shows up when WriteRelease creates its folders.
  fs::remove_all(staged, ec);
  if (WriteRelease(staged, final_dir, files, digests, description, log, statements, Utf8Names(o),
                   error))
    return true;
  fs::remove_all(staged, ec);
  if (!root_existed) fs::remove(root, ec);  // only when it is still empty
  return false;
}

// Status 2 means bad arguments and comes with the usage text, 1 means that publishing failed, and
// 0 covers both success and --help.
int ReleaseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    out << kReleaseHelp;
    return 0;
  }
  ReleaseOptions options;
  std::string error;
  if (!ParseReleaseArgs(args, options, error)) {
    err << "kestrel-publish release: " << error << "\nusage: kestrel-publish release "
        << kReleaseUsage << "\n";
    return 2;
  }
  if (!PublishRelease(options, error)) {
    err << "kestrel-publish release: " << error << "\nnothing was written\n";
    return 1;
  }
  out << "published " << options.name << " in " << options.out_root << "\n";
  return 0;
}

const Command kReleaseCommand = {"release", kReleaseUsage,
                                 "lay out a release under a server root as the updater fetches it",
                                 kReleaseHelp, ReleaseCommand};

}  // namespace kestrel::publish
