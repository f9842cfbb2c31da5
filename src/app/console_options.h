// Command line and exit statuses of kestrel-update, the unattended front
// end: the same update as the window program, without a person at it.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <vector>

namespace kestrel::console {

// The exit status tells the outcome; README.md lists the same table.
enum Outcome : int {
  kUpdated = 0,          // the release was installed
  kUsage = 2,            // wrong command line
  kNothingToUpdate = 3,  // every file already matches the release
  kSwitchedOff = 4,      // list.dat switches updating off
  kNoRelease = 5,        // list.dat names no release for the list key
  kNotInstalled = 6,     // downloaded, but the install was not confirmed
  kCheckFailed = 7,      // no server address, or the description not fetched
  kDownloadFailed = 8,   // a file could not be fetched; fetched files are kept
  kStopped = 9,          // stopped by Ctrl-C; fetched files are kept
  kRolledBack = 10,      // the install failed and the host folder was restored
  kPathNotCp936 = 11,    // the host folder or settings file has a path that code
                         // page 936 cannot hold; nothing was touched
  kBusy = 12,            // another update is running in this folder
};

struct Options {
  std::string base_dir8;  // 8-bit form, trailing backslash
  std::string list_key8;
  std::string settings8;  // full 8-bit path of the settings file
  bool yes = false;
  bool quiet = false;
  bool help = false;
};

extern const char kHelp[];

// Parses argv after the program name. False with `error` and the exit
// status to end with (kUsage, or kPathNotCp936) when the run cannot start.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error,
                  Outcome& status);

}  // namespace kestrel::console
