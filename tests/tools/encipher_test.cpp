/*
 * Checks the text encoding in two ways: directly through the library calls, with random and fixed
 * values, and through the built kestrel-publish program run in a shell. The program's output is
 * compared with what Crypt.Encipher gives in this process for the same CryptKey(), so both must be
 * built with the same settings.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>

#include "publish/crypt_encipher.h"
#include "support/Crypt.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

std::string RandomBytes(std::mt19937& rng, size_t size) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(byte(rng));
  return out;
}

TEST(EncipherTest, DecipherUndoesEncipherForRandomBytes) {
  // The fixed seed makes every run draw the same values, so a failing round number can be
  // reproduced.
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<int> length(0, 80);
  std::uniform_int_distribution<int> word(0, 65535);
  for (int round = 0; round < 2000; ++round) {
    const std::string value = RandomBytes(rng, static_cast<size_t>(length(rng)));
    // Odd rounds use the build's own key and even rounds a random 16-bit one.
    const uint16_t key = round % 2 ? CryptKey() : static_cast<uint16_t>(word(rng));
    const std::string text = Crypt.Encipher(value, key);
    ASSERT_EQ(text.size(), 2 * value.size());
    for (size_t i = 0; i < text.size(); ++i) {
      // Each byte becomes two letters, the quotient and remainder of division by 26. The quotient
      // is at most 9, so the first letter ends at J while the second may reach Z.
      ASSERT_TRUE(text[i] >= 'A' && text[i] <= (i % 2 ? 'Z' : 'J')) << text;
    }
    ASSERT_EQ(Crypt.Decipher(text, key), value) << "round " << round;
    // Any constants, not just this build's.
    const uint16_t c1 = static_cast<uint16_t>(word(rng)), c2 = static_cast<uint16_t>(word(rng));
    ASSERT_EQ(DecipherWith(publish::EncipherWith(value, key, c1, c2), key, c1, c2), value);
  }
}

TEST(EncipherTest, FixedPairsWithASmallKey) {
  // A key below 256 leaves the first byte untouched by the running key.
  const struct {
    int byte;
    const char* pair;
  } cases[] = {{0, "AA"}, {1, "AB"}, {26, "BA"}, {255, "JV"}, {163, "GH"}};
  // With 255, 9 * 26 + 21 gives J and V; with 163, 6 * 26 + 7 gives G and H.
  for (const auto& c : cases) {
    EXPECT_EQ(Crypt.Encipher(std::string(1, static_cast<char>(c.byte)), 0), c.pair) << c.byte;
  }
}

// Runs the built tool through the shell; the arguments here need no quoting
// beyond single quotes.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun RunPublish(const std::string& args) {
  // The folder is removed when this function returns, so both output files are copied into the
  // result first.
  testing::TempDir dir;
  const std::string command = std::string("'") + KESTREL_BINARY_DIR + "/tools/kestrel-publish' " +
                              args + " >'" + dir.Path() + "out' 2>'" + dir.Path() + "err'";
  ToolRun run;
  int raw = std::system(command.c_str());
  // system() returns a wait status, not an exit code. A run ended in another way, such as by a
  // signal, is reported as -1, which matches no expected status.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = dir.Read("out");
  run.err = dir.Read("err");
  return run;
}

TEST(PublishToolTest, EncipherPrintsTheBuildsForm) {
  for (const std::string address :
       {"http://updates.example/app/", "https://cdn.example.com:8443/releases/app/"}) {
    ToolRun run = RunPublish("encipher '" + address + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Crypt.Encipher(address, CryptKey()) + "\n");
    // The last character is dropped because the program ends its line with a newline that is not
    // part of the encoded text.
    EXPECT_EQ(Crypt.Decipher(run.out.substr(0, run.out.size() - 1), CryptKey()), address);
  }
  ToolRun run;
  // The updater reads code page 936: UTF-8 input is stored as GBK bytes.
  run = RunPublish("encipher '数据'");
  EXPECT_EQ(run.status, 0) << run.err;
  // The two characters are four bytes in GBK, so eight letters are expected; UTF-8 would have
  // given six bytes and twelve letters.
  EXPECT_EQ(run.out, Crypt.Encipher("\xCA\xFD\xBE\xDD", CryptKey()) + "\n");
}

TEST(PublishToolTest, UsageAndErrors) {
  const struct {
    const char* args;
    int status;
    bool usage_on_stdout;
  } cases[] = {
      {"", 2, false},
      {"--help", 0, true},
      {"frobnicate", 2, false},
      {"encipher", 2, false},
      {"encipher a b", 2, false},
      {"encipher --help", 0, true},
      {"encipher x --help", 0, true},
  };
  for (const auto& c : cases) {
    ToolRun run = RunPublish(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    // Requested help goes to standard output with status 0, even after another argument, while a
    // wrong call prints the usage on standard error with status 2.
    const std::string& where = c.usage_on_stdout ? run.out : run.err;
    EXPECT_NE(where.find("usage: kestrel-publish"), std::string::npos) << c.args;
  }
  // The shell's printf produces the single byte 0xFF. Status 1 separates input that cannot be
  // converted from the usage errors above.
  EXPECT_EQ(RunPublish("encipher \"$(printf '\\377')\"").status, 1);  // not UTF-8
}

}  // namespace
}  // namespace kestrel
