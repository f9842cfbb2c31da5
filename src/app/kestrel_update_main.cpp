// kestrel-update: the unattended front end. The same engine and the same
// notifications as the window program, driven from a console: scripts,
// headless machines and administrators update a host folder without a
// person at each step. The exit status tells the outcome.
#include <iostream>
#include <string>
#include <vector>

#include "app/console_options.h"
#include "app/console_run.h"
#include "platform/console.h"

namespace {
// Never destroyed (see ConsoleRun); held here so it stays reachable.
kestrel::console::ConsoleRun* g_run = nullptr;
}  // namespace

int main(int argc, char** argv) {
  using namespace kestrel;
  std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  console::Options options;
  std::string error;
  console::Outcome status = console::kUsage;
  if (!console::ParseOptions(args, options, error, status)) {
    std::cerr << "kestrel-update: " << error << "\n";
    if (status == console::kUsage) std::cerr << "\n" << console::kHelp;
    return status;
  }
  if (options.help) {
    std::cout << console::kHelp;
    return 0;
  }
  g_run = new console::ConsoleRun(options, std::cout, std::cerr, platform::StdoutIsTerminal(),
                                  platform::StdinIsTerminal());
  platform::InterruptWatcher watcher([] { g_run->Interrupt(); });
  return g_run->Run();
}
