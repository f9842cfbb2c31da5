// TSpaceLedger: bodies in flight together must fit the free space
// together; written bytes and released reservations give room back.
#include "net/space_ledger.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

TEST(SpaceLedger, ReservationsInFlightMustFitTogether) {
  testing::TempDir dir;
  const std::string path = dir.Path8() + "f.dat";
  const int64_t free = platform::FreeSpace(dir.Path8());
  ASSERT_GT(free, 0);
  // Each reservation is 60% of the free space: one fits, two do not,
  // whatever the other programs on the machine write meanwhile (within
  // a fifth of the free space).
  const int64_t share = free / 10 * 6;
  TSpaceLedger ledger;
  ASSERT_TRUE(ledger.Reserve(path, share));
  EXPECT_FALSE(ledger.Reserve(path, share));
  EXPECT_LT(ledger.Room(path), share);  // a chunked body gets what is left beside it
  ledger.Release(share);
  EXPECT_TRUE(ledger.Reserve(path, share));
}

// Written bytes leave the reservation: they are then part of the measured
// free space, so counting them twice would refuse a body that fits.
TEST(SpaceLedger, WrittenBytesAreNotCountedTwice) {
  testing::TempDir dir;
  const std::string path = dir.Path8() + "f.dat";
  const int64_t free = platform::FreeSpace(dir.Path8());
  ASSERT_GT(free, 0);
  TSpaceLedger ledger;
  ASSERT_TRUE(ledger.Reserve(path, free / 10 * 6));
  ledger.Written(free / 10 * 6);  // as if written (the disk is not filled here)
  EXPECT_TRUE(ledger.Reserve(path, free / 10 * 6));
}

}  // namespace
}  // namespace kestrel
