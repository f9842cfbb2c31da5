// Prints Md5OfFile of each argument, one per line, like md5sum prints its
// digests: the benchmark times this against md5sum on the same file.
#include <cstdio>
#include <string>

#include "support/Md5.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string digest = kestrel::Md5OfFile(argv[i]);
    std::printf("%s  %s\n", digest.c_str(), argv[i]);
  }
  return 0;
}
