// kestrel-publish release: lays out one release under a server root exactly
// as the updater fetches it (NAME/update.dat, NAME/log.dat, NAME/update/...).
//
// Names on the server are the raw code page 936 bytes the updater sends in
// its request lines, so the release folder and every Chinese-named file get
// GBK byte names on disk. The release is built in a temporary folder beside
// its final place and renamed into place only when complete: a refused or
// failed run leaves the server root as it was.
// Thread-safety: the functions keep no state; one call per server root at
// a time.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "publish/release_signing.h"

namespace kestrel::publish {

struct ReleaseOptions {
  std::string source_dir;           // native path of the release's files
  std::string name;                 // release name as typed (UTF-8)
  std::string out_root;             // native path of the server root
  std::string log_file;             // native path of the change log; "" for a default one
  std::vector<std::string> close;   // program file names (UTF-8)
  std::vector<std::string> remove;  // relative paths, '/' or '\' (UTF-8)
  std::vector<std::string> runset;
  std::vector<std::string> run;
  std::string verfile;
  std::string connections;  // files the updater fetches at once, 1 to 16; "" for its default
  SigningOptions signing;   // --sign and the signed manifest's options
  // "cp936" (the default, also for "") or "utf8": the names the server's
  // files get under update/, and for "utf8" the section of update.dat that
  // tells the updater to request them so.
  std::string server_names;
};

// One published file: its relative name in the updater's form and where
// its content comes from.
struct SourceFile {
  std::string name8;   // code page 936, backslashes
  std::string native;  // native path in the source folder
};

// Parses the arguments after "release". False with `error` on bad usage.
bool ParseReleaseArgs(const std::vector<std::string>& args, ReleaseOptions& options,
                      std::string& error);

// Lists the source folder's files in the stable order of update.dat.
// False with `error` naming the first file that cannot be published.
bool CollectSourceFiles(const std::string& source_dir, std::vector<SourceFile>& files,
                        std::string& error);

// Publishes the release. False with `error` (naming the file and the
// reason); nothing is left behind under the server root then.
bool PublishRelease(const ReleaseOptions& options, std::string& error);

// The command: parses, publishes, reports. Returns the exit status.
int ReleaseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char kReleaseUsage[];
extern const char kReleaseHelp[];

}  // namespace kestrel::publish
