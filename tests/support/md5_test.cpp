#include "support/Md5.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/files.h"
#include "support/md5_digest.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

std::string Hex(const uint8_t digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Digest of `data` handed to the context in pieces of `piece` bytes.
std::string DigestInPieces(const std::string& data, size_t piece) {
  TMd5Context context;
  Md5Start(context);
  for (size_t at = 0; at < data.size(); at += piece)
    Md5Add(context, data.data() + at, std::min(piece, data.size() - at));
  uint8_t digest[16];
  Md5Finish(context, digest);
  return Hex(digest);
}

// md5sum's digest of a native file: the reference every result must meet.
std::string Md5sum(const std::string& native) {
  std::string command = "md5sum '" + native + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char line[256] = {};
  if (fgets(line, sizeof line, pipe) == nullptr) line[0] = 0;
  pclose(pipe);
  return std::string(line).substr(0, 32);
}

std::string RandomBytes(size_t size, std::mt19937& rng) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

TEST(Md5Test, Rfc1321TestSuite) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // Every split gives the same digest: whole input, bytes one by one, and
    // pieces that straddle the 64-byte blocks.
    for (size_t piece : {size_t{1000}, size_t{1}, size_t{7}, size_t{63}, size_t{65}}) {
      EXPECT_EQ(DigestInPieces(c.input, piece), c.digest) << c.input << " piece " << piece;
    }
  }
}

TEST(Md5Test, FinishWipesTheContext) {
  TMd5Context context;
  Md5Start(context);
  Md5Add(context, "secret", 6);
  uint8_t digest[16];
  Md5Finish(context, digest);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(Md5Test, FilesAtTheBlockAndReadBoundaries) {
  testing::TempDir dir;
  std::mt19937 rng(1321);
  // 55/56/63/64/65: where the padding fits in the last block or needs one
  // more; 4095/4096/4097/8192: around the read size, 4096 needing a second
  // read that delivers nothing.
  for (size_t size : {1, 55, 56, 63, 64, 65, 119, 120, 4095, 4096, 4097, 8192}) {
    std::string name = std::to_string(size) + ".bin";
    std::string native = dir.Write(name, RandomBytes(size, rng));
    std::string digest = Md5OfFile(dir.Path8() + name);
    EXPECT_EQ(digest, Md5sum(native)) << size << " bytes";
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  dir.Write("one", "a");
  EXPECT_EQ(Md5OfFile(dir.Path8() + "one"), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5Test, AgreesWithMd5sumOnRandomFiles) {
  testing::TempDir dir;
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<size_t> size_of(1, 5 << 20);
  for (int i = 0; i < 6; ++i) {
    size_t size = size_of(rng);
    std::string name = std::to_string(i) + ".rnd";
    std::string native = dir.Write(name, RandomBytes(size, rng));
    EXPECT_EQ(Md5OfFile(dir.Path8() + name), Md5sum(native)) << size;
  }
}

TEST(Md5Test, NamesInCodePage936) {
  testing::TempDir dir;
  // "数据\文件.bin" in code page 936; on disk the name is UTF-8.
  dir.Write("数据/文件.bin", "abc");
  EXPECT_EQ(Md5OfFile(dir.Path8() + "\xCA\xFD\xBE\xDD\\\xCE\xC4\xBC\xFE.bin"),
            "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, EmptyMissingAndUnopenableGiveEmptyText) {
  testing::TempDir dir;
  dir.Write("empty", "");
  dir.Write("sub/x", "x");
  EXPECT_EQ(Md5OfFile(dir.Path8() + "empty"), "");  // not d41d8cd9...
  EXPECT_EQ(Md5OfFile(dir.Path8() + "missing"), "");
  EXPECT_EQ(Md5OfFile(dir.Path8() + "sub"), "");       // a folder
  EXPECT_EQ(Md5OfFile(dir.Path8() + "sub\\x\\"), "");  // not a folder
  EXPECT_EQ(Md5OfFile(dir.Path8() + "\x81"), "");      // not code page 936
  EXPECT_EQ(Md5OfFile(""), "");
}

// Access is denied to the digest's reader: run as an unprivileged user
// in a child process, since root reads files without read permission.
TEST(Md5Test, UnreadableFileGivesEmptyText) {
  testing::TempDir dir;
  std::string native = dir.Write("locked", "content");
  ASSERT_EQ(chmod(native.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  std::string path8 = dir.Path8() + "locked";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(Md5OfFile(path8).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kestrel
