// kestrel-publish: the publisher's tools. One table lists the subcommands;
// each one handles its own arguments, and --help works on every one.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "publish/commands.h"

namespace {

using kestrel::publish::Command;

// PrintUsage and FindCommand both walk this table, so one entry makes a command both listed and
// callable, and the order here is the order of the usage text.
const Command* const kCommands[] = {
    &kestrel::publish::kEncipherCommand,
    &kestrel::publish::kKeygenCommand,
    &kestrel::publish::kReleaseCommand,
    &kestrel::publish::kListCommand,
};

void PrintUsage(std::ostream& out) {
  out << "usage: kestrel-publish COMMAND [ARGS...]\n"
         "       kestrel-publish COMMAND --help\n\ncommands:\n";
  for (const Command* command : kCommands) {
    out << "  " << command->name << " " << command->usage << "\n      " << command->summary << "\n";
  }
}

const Command* FindCommand(std::string_view name) {
  for (const Command* command : kCommands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // With an argc of 0 there is no program name to skip; the range is then empty instead of
  // starting past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    PrintUsage(std::cerr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    PrintUsage(std::cout);
    return 0;
  }
  const Command* command = FindCommand(args[0]);
  if (!command) {
    std::cerr << "kestrel-publish: unknown command '" << args[0] << "'\n";
    PrintUsage(std::cerr);
    return 2;
  }
  args.erase(args.begin());
  // The whole list is searched before the command runs, so release src --name v2 --help prints the
  // help and publishes nothing. An option value that equals -h has the same effect.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << "usage: kestrel-publish " << command->name << " " << command->usage << "\n\n"
                << command->help;
      return 0;
    }
  }
  return command->run(args, std::cout, std::cerr);
}
