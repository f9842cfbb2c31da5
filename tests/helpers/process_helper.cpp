// A program for process tests: it only runs until it is ended. Tests copy
// it under the executable name they need.
//   process_helper [sleep|ignore-term] [ready-file]
// "ignore-term" ignores SIGTERM, so only a kill ends it. The ready file is
// created once the signal set-up is done. It ends by itself after ten
// minutes so that a failed test cannot leave it behind for long.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
  if (argc > 2) {
    FILE* ready = fopen(argv[2], "w");
    if (ready != nullptr) fclose(ready);
  }
  for (int i = 0; i < 600; ++i) sleep(1);
  return 0;
}
