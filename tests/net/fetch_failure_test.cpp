// The reasons a failed fetch gives a person: each names what it is about
// (the server, the file, the bound that was passed) with its figures.
#include "net/fetch_failure.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/Download.h"

namespace kestrel {
namespace {

// Fills in the server and the file for every row, so a row sets only the figures its own error
// needs.
FetchFailure Failed(FetchError error) {
  FetchFailure failure;
  failure.Error = error;
  failure.Host = "example.test";
  failure.Port = 8080;
  // The folder name is in code page 936 and the separators are backslashes, while the expected
  // texts show UTF-8 and forward slashes, so these rows also cover the conversion of the path.
  failure.LocalPath = "\\srv\\app\\UpdateTemp\\update\\\xCA\xFD\xBE\xDD\\a.bin";  // 数据
  return failure;
}

// Each row lists fragments that must appear somewhere in the text, so the wording between them is
// free to change. The no room row needs 5 << 20 = 5242880 bytes, told also as 5.0 MiB, and names
// the folder without the file; the full disk row names the file itself.
TEST(FetchFailureText, NamesTheThingAndItsFigures) {
  const struct {
    const char* name;
    FetchFailure failure;
    std::vector<std::string> said;
  } rows[] = {
      {"status",
       [] {
         auto f = Failed(FetchError::kStatus);
         f.Status = 503;
         return f;
       }(),
       {"HTTP status 503"}},
      {"refused",
       [] {
         auto f = Failed(FetchError::kConnect);
         f.SystemText = "Connection refused";
         return f;
       }(),
       {"could not connect to example.test:8080: Connection refused"}},
      {"receive time-out",
       [] {
         auto f = Failed(FetchError::kTimedOut);
         f.Length = 100;
         f.Received = 40;
         return f;
       }(),
       {"timed out", "example.test:8080", "10 s", "after 40 of 100 bytes"}},
      {"header time-out", Failed(FetchError::kHeaderTooSlow), {"timed out", "header", "30 s"}},
      {"too slow",
       [] {
         auto f = Failed(FetchError::kTooSlow);
         f.Length = 9000;
         f.Received = 10;
         return f;
       }(),
       {"too slow: less than 1024 bytes/s over 60 s", "after 10 of 9000 bytes"}},
      {"closed early",
       [] {
         auto f = Failed(FetchError::kClosed);
         f.Length = 20;
         f.Received = 10;
         return f;
       }(),
       {"closed the connection after 10 of 20 bytes"}},
      {"no room",
       [] {
         auto f = Failed(FetchError::kNoRoom);
         f.Needed = int64_t{5} << 20;
         f.Free = 1000;
         return f;
       }(),
       {"the disk is full: 5242880 bytes (5.0 MiB) needed, 1000 bytes free in "
        "/srv/app/UpdateTemp/update/数据/"}},
      {"write on a full disk",
       [] {
         auto f = Failed(FetchError::kWrite);
         f.DiskFull = true;
         f.SystemText = "No space left on device";
         return f;
       }(),
       {"the disk is full: could not write /srv/app/UpdateTemp/update/数据/a.bin",
        ": No space left on device"}},
      {"excess",
       [] {
         auto f = Failed(FetchError::kExcess);
         f.Length = 10;
         return f;
       }(),
       {"more than its Content-Length of 10 bytes"}},
  };
  for (const auto& row : rows) {
    // The 10 s, 30 s, 60 s and 1024 bytes/s in the rows come from these default limits, not from
    // the failure, so a changed default means changed rows.
    const std::string text = FetchFailureText(row.failure, TDownloadLimits());
    for (const std::string& part : row.said) {
      EXPECT_NE(text.find(part), std::string::npos) << row.name << ": " << text;
    }
  }
  // A failure record that nothing has filled in gives no text, so an empty text can stand for
  // success.
  EXPECT_EQ(FetchFailureText(FetchFailure(), TDownloadLimits()), "");
}

}  // namespace
}  // namespace kestrel
