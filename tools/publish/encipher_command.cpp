// encipher VALUE: prints the form in which the host stores VALUE in its
// settings file, for this build's key, so a publisher can set "web" of
// section "app" to the update server's address.
#include <ostream>

#include "platform/codepage.h"
#include "publish/commands.h"
#include "support/Crypt.h"

namespace kestrel::publish {

namespace {

int RunEncipher(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: kestrel-publish encipher VALUE\n";
    return 2;
  }
  // The updater deciphers to code page 936 text; the shell hands us UTF-8.
  std::string value8;
  if (!platform::Utf8ToCp936(args[0], value8)) {
    err << "encipher: VALUE is not text that code page 936 can hold\n";
    return 1;
  }
  out << Crypt.Encipher(value8, CryptKey()) << "\n";
  return 0;
}

}  // namespace

const Command kEncipherCommand = {
    "encipher", "VALUE", "print VALUE enciphered for this build's settings key",
    "Prints VALUE (UTF-8, stored as code page 936) in the enciphered form the updater\n"
    "reads from the host's settings file, e.g. the server address for key \"web\"\n"
    "of section \"app\". The form depends on the key and constants of this build.\n",
    RunEncipher};

}  // namespace kestrel::publish
