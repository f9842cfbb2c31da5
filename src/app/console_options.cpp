/*
 * Turns the argument list into Options, with the folder, key and settings path converted to code
 * page 936. ParseOptions first collects the raw values, then checks that all three are there, and
 * converts them last. The folder is resolved before the settings file, since a relative settings
 * path is appended to it. Failures leave a message in error, and status tells a path that does not
 * convert from other mistakes.
 */
#include "app/console_options.h"

#include <filesystem>
#include <system_error>

#include "platform/codepage.h"
#include "platform/files.h"

namespace kestrel::console {

// The numbers and meanings under "exit status" repeat the Outcome enum by hand, so a change to one
// needs the same change here.
const char kHelp[] =
    "usage: kestrel-update --base-dir DIR --list-key KEY --settings FILE [--yes] [--quiet]\n"
    "\n"
    "Brings the host folder DIR up to date without a window: checks for the\n"
    "release that KEY selects in DIR/UpdateTemp/list.dat, fetches the changed\n"
    "files from the server named in FILE ([app] web, enciphered; a relative\n"
    "FILE is taken from DIR) and installs them.\n"
    "\n"
    "  --yes    install without asking (otherwise asked on a terminal, and not\n"
    "           installed when there is none)\n"
    "  --quiet  print nothing but errors\n"
    "Ctrl-C during the download stops it; the files fetched so far are kept and\n"
    "not fetched again by the next run.\n"
    "\n"
    "exit status:\n"
    "   0  updated: the release was installed\n"
    "   2  wrong command line\n"
    "   3  nothing to update: every file already matches the release\n"
    "   4  updating is switched off (list.dat)\n"
    "   5  no release for this list key (list.dat)\n"
    "   6  downloaded, not installed (no --yes and not confirmed)\n"
    "   7  check failed: no server address, or the description not fetched\n"
    "   8  download failed (the files fetched so far are kept)\n"
    "   9  stopped by Ctrl-C (the files fetched so far are kept)\n"
    "  10  install failed and the host folder was rolled back\n"
    "  11  the host folder or the settings file has a path that code page 936\n"
    "      cannot hold (nothing was touched)\n"
    "  12  another update is running in this folder (nothing was touched)\n"
    "An install that an earlier run left unfinished (killed, power cut) is\n"
    "finished first, before any check: 0 when it was completed, 10 when it was\n"
    "rolled back.\n";

namespace {

bool BaseDir(const std::string& dir, std::string& base8, std::string& error, Outcome& status) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(dir, ec).lexically_normal();
  // The error left by absolute() is tested before is_directory reuses ec. A path that exists but
  // is a plain file is refused too, with status still at the caller's kUsage.
  if (ec || !std::filesystem::is_directory(absolute, ec)) {
    error = "--base-dir " + dir + ": not a folder";
    return false;
  }
  // Every path of the run is this folder followed by a name: without it
  // they would all be relative, and the run would work on the current folder.
  if (!platform::FromNativePath(absolute.string(), base8)) {
    error = "--base-dir " + absolute.string() + ": the path does not convert to code page 936";
    status = kPathNotCp936;
    return false;
  }
  // The backslash is added when missing, so that callers can append a name directly, as
  // SettingsPath does.
  if (base8.empty() || base8.back() != '\\') base8 += '\\';
  return true;
}

// Like the window program, a relative settings file lies in the host folder.
bool SettingsPath(const std::string& file, const std::string& base8, std::string& path8,
                  std::string& error, Outcome& status) {
  std::string file8;
  if (!platform::FromNativePath(file, file8)) {
    error = "--settings " + file + ": the path does not convert to code page 936";
    status = kPathNotCp936;
    return false;
  }
  // With a base of "C:\host\", the file "set.ini" becomes "C:\host\set.ini", while an absolute
  // path is taken as it stands.
  path8 = platform::IsAbsolutePath(file8) ? file8 : base8 + file8;
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error,
                  Outcome& status) {
  // The default for a false return; the helpers replace it with kPathNotCp936. It stays kUsage on
  // success as well, so it means something only after false.
  status = kUsage;
  std::string base, key, settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* value = a == "--base-dir"   ? &base
                         : a == "--list-key" ? &key
                         : a == "--settings" ? &settings
                                             : nullptr;
    // The next argument is taken whatever it looks like: "--list-key --yes" makes "--yes" the key.
    // A repeated option overwrites the earlier value. An option in last place falls through to the
    // final branch, where the non-null value selects "needs a value".
    if (value && i + 1 < args.size()) {
      *value = args[++i];
    } else if (a == "--yes" || a == "-y") {
      options.yes = true;
    } else if (a == "--quiet" || a == "-q") {
      options.quiet = true;
    } else if (a == "--help" || a == "-h") {
      options.help = true;
      // Returns before the required options are checked, so the caller must look at help before it
      // uses the paths, which may be empty.
      return true;
    } else {
      error = value ? a + " needs a value" : "unknown argument " + a;
      return false;
    }
  }
  if (base.empty() || key.empty() || settings.empty()) {
    error = "--base-dir, --list-key and --settings are required";
    return false;
  }
  // A key that does not convert ends with kUsage; kPathNotCp936 is kept for the two paths.
  if (!platform::Utf8ToCp936(key, options.list_key8)) {
    error = "--list-key " + key + ": does not convert to code page 936";
    return false;
  }
  return BaseDir(base, options.base_dir8, error, status) &&
         SettingsPath(settings, options.base_dir8, options.settings8, error, status);
}

}  // namespace kestrel::console
