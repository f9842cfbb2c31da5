// The single-instance guard over the per-user shared buffer: who counts as
// first, what the buffer holds, and its end with the last holder (also a
// killed one).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "app/Appmake.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

// Each test points XDG_RUNTIME_DIR at its own temporary folder, then creates guards in that one
// place and compares what they report with the backing file there. Guards of the same name share
// twelve bytes, so a write through one shows in the others. Holding is tied to object lifetime or,
// for a forked holder, to process lifetime. The tests therefore depend on the exact order of
// construction, reset and kill.
class GuardTest : public ::testing::Test {
 protected:
  // Members are built before the constructor body runs, so runtime_ already exists here although
  // it is declared last.
  GuardTest() { setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1); }
  std::unique_ptr<TAppMake> Guard() {
    return std::make_unique<TAppMake>("kestrel_release", 12, platform::kPageReadWrite);
  }
  bool BufferFileExists() { return std::filesystem::exists(runtime_.Path() + "kestrel_release"); }
  testing::TempDir runtime_;
};

bool AllZero(const void* buffer, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST_F(GuardTest, TheFirstHolderIsAloneAndLaterOnesShareItsBuffer) {
  auto first = Guard();
  ASSERT_NE(first->fGetAppInfo(), nullptr);
  EXPECT_FALSE(first->fGetExists());
  EXPECT_TRUE(AllZero(first->fGetAppInfo(), 12));
  EXPECT_EQ(std::filesystem::file_size(runtime_.Path() + "kestrel_release"), 12u);
  std::memcpy(first->fGetAppInfo(), "abcdefghijkl", 12);

  auto second = Guard();
  EXPECT_TRUE(second->fGetExists());
  ASSERT_NE(second->fGetAppInfo(), nullptr);
  EXPECT_EQ(std::memcmp(second->fGetAppInfo(), "abcdefghijkl", 12), 0);
  // Clearing through the second guard and reading through the first proves that both map the same
  // memory, not copies.
  second->ClearBuffer();
  EXPECT_TRUE(AllZero(first->fGetAppInfo(), 12));
  EXPECT_FALSE(second->ActiveAppWnd()) << "no window handle published";
}

TEST_F(GuardTest, TheBufferEndsWithItsLastHolder) {
  auto first = Guard();
  std::memcpy(first->fGetAppInfo(), "stale", 5);
  auto second = Guard();
  first.reset();
  EXPECT_TRUE(BufferFileExists()) << "the second still holds it";
  // This temporary guard is destroyed at the end of the statement, so it cannot keep the buffer
  // alive past second.reset().
  EXPECT_TRUE(Guard()->fGetExists());
  second.reset();
  EXPECT_FALSE(BufferFileExists());
  auto next = Guard();
  EXPECT_FALSE(next->fGetExists());
  EXPECT_TRUE(AllZero(next->fGetAppInfo(), 12));
}

TEST_F(GuardTest, AKilledHolderLeavesNoGuardBehind) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* guard = new TAppMake("kestrel_release", 12, platform::kPageReadWrite);
    // Only 12 of the 15 characters fit the buffer: "left by a cr".
    std::memcpy(guard->fGetAppInfo(), "left by a crash", 12);
    char c = guard->fGetExists() ? 'e' : 'f';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  // With the parent's write end closed, the read below returns 0 if the child dies early instead
  // of blocking forever.
  close(ready[1]);
  char c = 0;
  // The byte arrives only after the child has built its guard, so the next check cannot run too
  // soon.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'f');
  EXPECT_TRUE(Guard()->fGetExists());
  kill(child, SIGKILL);
  // kill only sends the signal; waiting ensures the child has ended before the next guard is made.
  waitpid(child, nullptr, 0);
  auto next = Guard();
  EXPECT_FALSE(next->fGetExists());
  EXPECT_TRUE(AllZero(next->fGetAppInfo(), 12)) << "a dead holder's bytes are not seen";
}

TEST_F(GuardTest, AnUnusableNameOrFolderRunsAsTheFirstInstance) {
  for (const char* name : {"", "..", "a/b"}) {
    TAppMake guard(name, 12, platform::kPageReadWrite);
    EXPECT_FALSE(guard.fGetExists()) << name;
    // A false fGetExists does not promise a buffer: callers must check this pointer before using
    // it.
    EXPECT_EQ(guard.fGetAppInfo(), nullptr) << name;
  }
  // A runtime folder others may write to is not used.
  chmod(runtime_.Path().c_str(), 0777);
  TAppMake guard("kestrel_release_test_shared_folder", 12, platform::kPageReadWrite);
  EXPECT_FALSE(std::filesystem::exists(runtime_.Path() + "kestrel_release_test_shared_folder"));
}

TEST(FileMappingTest, OpenCloseAndLastError) {
  testing::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  TFileMapping a("m", 12, platform::kPageReadWrite);
  EXPECT_FALSE(a.fOpened());
  EXPECT_FALSE(a.Close());
  ASSERT_TRUE(a.Open());
  EXPECT_FALSE(a.fGetExists());
  TFileMapping b("m", 12, platform::kPageReadWrite);
  ASSERT_TRUE(b.Open());
  EXPECT_TRUE(b.fGetExists());
  EXPECT_TRUE(b.Close());
  EXPECT_FALSE(b.fGetExists()) << "closing clears the last error";
  // The view is built on the handle of a, which stays open after b has closed.
  TMapView view(a.Handle(), 0, 0, platform::kFileMapWrite);
  EXPECT_FALSE(view.fOpened());
  ASSERT_TRUE(view.Open());
  EXPECT_TRUE(view.Close());
  EXPECT_FALSE(view.Close());
}

}  // namespace
}  // namespace kestrel
