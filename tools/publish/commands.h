// The subcommands of kestrel-publish. Each lives in its own file and is
// listed once in the table in main.cpp.
// Thread-safety: commands run on the main thread only.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrel::publish {

struct Command {
  const char* name;     // as typed after the program name
  const char* usage;    // arguments after the name, for the usage line
  const char* summary;  // one line for the command list
  const char* help;     // what --help prints after the usage line
  // `args` excludes the program and command names; "--help" never reaches
  // run. Returns the exit code: 0 done, 1 failed, 2 wrong arguments.
  int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

extern const Command kEncipherCommand;
extern const Command kKeygenCommand;
extern const Command kReleaseCommand;
extern const Command kListCommand;

}  // namespace kestrel::publish
