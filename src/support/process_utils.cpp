// Process and file utilities of the install, on top of the platform's
// process and file services.
#include <chrono>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/Md5.h"

namespace kestrel {

namespace {

// The match key of an executable path: its file-name part (after the last
// backslash or colon), upper-cased so that letter case never matters.
std::string MatchKey(std::string_view path) {
  size_t slash = platform::FindLastSingleByte(path, '\\');
  size_t colon = platform::FindLastSingleByte(path, ':');
  size_t cut = std::string_view::npos;
  if (slash != std::string_view::npos) cut = slash;
  if (colon != std::string_view::npos && (cut == std::string_view::npos || colon > cut)) {
    cut = colon;
  }
  return UpperCaseText(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Opens the process and forms its match key; false for processes that are
// gone or whose executable cannot be read.
bool OpenWithKey(platform::ProcessId pid, platform::Process& process, std::string& key,
                 std::string& path) {
  if (!process.Open(pid) || !process.ExecutablePath(path)) return false;
  key = MatchKey(path);
  return true;
}

// Waits for all of them against one shared deadline; returns those that
// are still running when it passes.
std::vector<platform::Process> WaitAll(std::vector<platform::Process> processes,
                                       uint32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<platform::Process> running;
  for (platform::Process& process : processes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    uint32_t wait = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
    if (!process.WaitForExit(wait)) running.push_back(std::move(process));
  }
  return running;
}

void TerminateMatching(const platform::THashedStringList& names, const std::string* folder) {
  if (names.Count() == 0) return;
  // All matches are asked first and waited for together, so that several
  // stubborn programs cost one grace time, not one each.
  std::vector<platform::Process> asked;
  const platform::ProcessId self = platform::CurrentProcessId();
  for (platform::ProcessId pid : platform::EnumerateProcesses()) {
    platform::Process process;
    std::string key;
    std::string path;
    if (pid == self || !OpenWithKey(pid, process, key, path) || !names.Contains(key)) continue;
    if (folder != nullptr && !platform::PathIsInside(path, *folder)) continue;
    if (process.RequestExit()) asked.push_back(std::move(process));
  }
  std::vector<platform::Process> stubborn = WaitAll(std::move(asked), kTerminateGraceMs);
  for (platform::Process& process : stubborn) process.Kill();
  WaitAll(std::move(stubborn), kKillWaitMs);
}

}  // namespace

bool ShellDeletePath(const std::string& path, platform::IMessageTarget* /*owner*/) {
  platform::RemoveTree(path);
  return true;
}

bool FindProcessByName(const std::string& name) {
  const std::string wanted = UpperCaseText(name);
  for (platform::ProcessId pid : platform::EnumerateProcesses()) {
    platform::Process process;
    std::string key, path;
    if (OpenWithKey(pid, process, key, path) && key == wanted) return true;
  }
  return false;
}

void TerminateProcessesByName(const platform::THashedStringList& names) {
  TerminateMatching(names, nullptr);
}

void TerminateProcessesByName(const platform::THashedStringList& names, const std::string& folder) {
  TerminateMatching(names, &folder);
}

bool SetPrivilege(const std::string& privilege, bool enable) {
  return SetTokenPrivilege(0, privilege, enable);
}

bool SetTokenPrivilege(TokenHandle /*token*/, const std::string& /*privilege*/, bool /*enable*/) {
  return false;
}

bool RunProgram(const std::string& path, bool wait) { return platform::StartProgram(path, wait); }

}  // namespace kestrel
