// Shared by the client's scripted-server tests: one fetch into a local
// file that already holds "old", so that "untouched" and "recreated" can
// be told apart afterwards.
#pragma once

#include <chrono>
#include <string>

#include "net/Download.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

namespace kestrel::testing {

inline const std::string kOldContent = "old";

struct FetchOutcome {
  bool ok = false;
  bool exists = false;   // the local file exists afterwards
  std::string content;   // its bytes
  double seconds = 0;    // how long Download took
  int32_t received = 0;  // TakeReceivedBytes after the fetch
  FetchFailure failure;  // why it failed
  std::string reason;    // its text for a person
};

inline FetchOutcome FetchInto(const TempDir& dir, const std::string& url,
                              const TDownloadLimits& limits = TDownloadLimits()) {
  WriteNative(dir.Path() + "local.dat", kOldContent);
  IEAdList client;
  client.SetLimits(limits);
  client.SetUrl(url);
  auto start = std::chrono::steady_clock::now();
  FetchOutcome outcome;
  outcome.ok = client.Download(dir.Path8() + "local.dat");
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.exists = dir.Exists("local.dat");
  outcome.content = dir.Read("local.dat");
  outcome.received = client.TakeReceivedBytes();
  outcome.failure = client.GetFailure();
  outcome.reason = FetchFailureText(outcome.failure, limits);
  return outcome;
}

}  // namespace kestrel::testing
