// The notification codes are the wire format between the engine and its
// front ends: their values, their phases and what their LPARAMs carry.
#include "update/notify_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/notify_code_print.h"

namespace kestrel {
namespace {

using enum NotifyCode;

// One row of the table below. The value is a plain number, not derived from the enumerator, so
// renumbering a code makes the test fail instead of moving the expectation along with it.
struct CodeRow {
  const char* label;
  NotifyCode code;
  int value;
  NotifyPhase phase;
};

// Every test elsewhere names the codes, so this table is what holds their
// numbers in place.
const CodeRow kCodes[] = {
    {"description failed", kDescriptionFailed, 1002, NotifyPhase::kCheck},
    {"description fetched", kDescriptionFetched, 1003, NotifyPhase::kCheck},
    {"change log failed", kChangeLogFailed, 1004, NotifyPhase::kCheck},
    {"change log fetched", kChangeLogFetched, 1005, NotifyPhase::kCheck},
    {"check over", kCheckOver, 1006, NotifyPhase::kCheck},
    {"nothing to update", kNothingToUpdate, 1007, NotifyPhase::kDownload},
    {"download complete", kDownloadComplete, 1008, NotifyPhase::kDownload},
    {"download starts", kDownloadStarts, 1009, NotifyPhase::kDownload},
    {"file starts", kFileStarts, 1010, NotifyPhase::kDownload},
    {"download failed", kDownloadFailed, 1011, NotifyPhase::kDownload},
    {"closing programs", kClosingPrograms, 1013, NotifyPhase::kInstall},
    {"deleting files", kDeletingFiles, 1014, NotifyPhase::kInstall},
    {"starting programs", kStartingPrograms, 1015, NotifyPhase::kInstall},
    {"install over", kInstallOver, 1016, NotifyPhase::kInstall},
    {"copying files", kCopyingFiles, 1017, NotifyPhase::kInstall},
    {"no release", kNoRelease, 1018, NotifyPhase::kCheck},
    {"download stopped", kDownloadStopped, 1019, NotifyPhase::kDownload},
    {"updating off", kUpdatingOff, 1021, NotifyPhase::kCheck},
};

// Checks both directions, code to WPARAM and back, because the sender uses one and the receiver
// the other. The trace names the row that failed.
TEST(NotifyCodesTest, EachCodeKeepsItsValueAndPhase) {
  for (const CodeRow& row : kCodes) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(ToWParam(row.code), static_cast<platform::WParam>(row.value));
    EXPECT_EQ(NotifyCodeOf(static_cast<platform::WParam>(row.value)), row.code);
    EXPECT_EQ(PhaseOf(row.code), row.phase);
  }
}

TEST(NotifyCodesTest, ValuesThatAreNoCodeBelongToNoPhase) {
  // 1012 and 1020 are gaps inside the range of codes, and 1001 and 1022 lie just outside its ends
  // at 1002 and 1021. A phase worked out from the range alone would fail on the gaps.
  for (int value : {0, -1, 999, 1001, 1012, 1020, 1022}) {
    EXPECT_EQ(PhaseOf(NotifyCodeOf(static_cast<platform::WParam>(value))), NotifyPhase::kNone)
        << value;
  }
}

// The parameter holds an address, so the variable behind it has to live until the receiver has
// read it. Here both locals last to the end of the test.
TEST(NotifyCodesTest, TheCountAndTheNameTravelByAddress) {
  const int32_t count = -7;
  EXPECT_EQ(FileCountOf(FileCountParam(count)), -7);
  const std::string name = "sub\\\xCA\xFD.dat";
  EXPECT_EQ(FileNameParam(name.c_str()), reinterpret_cast<platform::LParam>(name.c_str()));
  // Comparing two char pointers with EXPECT_EQ compares addresses, so this shows that the very
  // same buffer comes back, with its non-ASCII bytes untouched.
  EXPECT_EQ(FileNameOf(FileNameParam(name.c_str())), name.c_str());
  // A null LPARAM reads as no files and an empty name.
  EXPECT_EQ(FileCountOf(0), 0);
  // Compared as text, since the address of the empty string is not fixed.
  EXPECT_STREQ(FileNameOf(0), "");
}

// The flag is inverted on the wire: 0 means the update is in place and 1 that it is not. Other
// values, such as 2, do not read as not installed.
TEST(NotifyCodesTest, InstallOverSaysWhetherTheUpdateIsInPlace) {
  EXPECT_EQ(InstallOverParam(true), 0);
  EXPECT_EQ(InstallOverParam(false), 1);
  EXPECT_FALSE(NotInstalledOf(InstallOverParam(true)));
  EXPECT_TRUE(NotInstalledOf(InstallOverParam(false)));
  EXPECT_FALSE(NotInstalledOf(2));
}

}  // namespace
}  // namespace kestrel
