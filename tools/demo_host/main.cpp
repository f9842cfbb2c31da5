// kestrel-demo-host: a stand-in host application for the demo and the
// end-to-end tests. It notes each start in events.log beside itself (with
// its process id and the version its ver.ini names) and then keeps running
// until it is terminated, as the install phase expects of a host program.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/ini_file.h"

int main() {
  using namespace kestrel;
  const std::string dir = platform::ExecutableDir();
  const std::string version = platform::TIniFile(dir + "ver.ini").ReadString("app", "ver", "");
  std::string log;
  if (platform::ToNativePath(dir + "events.log", log)) {
    std::ofstream(log, std::ios::app)
        << "host started pid=" << getpid() << " ver=" << version << "\n";
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
