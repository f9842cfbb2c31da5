/*
 * Swaps the engine's file service for one that kills the process or fails at a chosen call; an
 * unset or malformed variable leaves the engine as it was.
 */
#include "app/fault_env.h"

#include <cstdlib>
#include <string_view>

#include "platform/process.h"

namespace kestrel::console {

void ApplyFaultFromEnvironment(TUpdate& engine) {
  const char* text = std::getenv("KESTREL_FAULT");
  if (text == nullptr) return;
  std::string_view fault(text);
  const bool kill = fault.rfind("kill:", 0) == 0;
  if (!kill && fault.rfind("fail:", 0) != 0) return;
  FileOp op;
  int nth = 0;
  // Both prefixes are five characters long, so "kill:OP:3" leaves "OP:3" to parse.
  if (!ParseFileOpCall(fault.substr(5), op, nth)) return;
  // Never destroyed: the engine keeps using it until the process ends.
  auto* faulty = new FaultyFileService(DefaultFileService());
  if (kill) {
    faulty->OnNth(op, nth, [] { platform::KillCurrentProcess(); });
  } else {
    faulty->FailNth(op, nth);
  }
  engine.SetFileService(*faulty);
}

}  // namespace kestrel::console
