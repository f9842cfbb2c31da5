// kestrel-publish list: writes a release selector (list.dat) to standard
// output: section USE with Enabled, section LIST with one line per list key.
// Thread-safety: pure functions.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kestrel::publish {

// Builds list.dat (code page 936, CRLF lines) from KEY=NAME pairs typed in
// UTF-8. False with `error` naming the pair and the reason.
bool BuildListFile(const std::vector<std::string>& pairs, bool disabled, std::string& content,
                   std::string& error);

// The command: arguments after "list". Returns the exit status.
int ListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char kListHelp[];

}  // namespace kestrel::publish
