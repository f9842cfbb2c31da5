// Win32 implementation of the process service. A Process holds a process
// handle, so the process examined is the one asked, waited for and
// terminated even if its id is reused meanwhile. Asking a program to exit
// is WM_CLOSE to each of its top-level windows, as a user closing them
// would; a program without windows is ended by the caller's Kill after the
// grace time.
#include <windows.h>
// Needs the types of <windows.h> first.
#include <psapi.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/wide_text.h"

namespace kestrel::platform {

using win32::IntToHandle;

namespace {

constexpr DWORD kProcessAccess =
    PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE;

struct CloseRequest {
  DWORD pid;
  int windows = 0;
};

BOOL CALLBACK CloseIfOwned(HWND window, LPARAM param) {
  auto* request = reinterpret_cast<CloseRequest*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == request->pid && GetWindow(window, GW_OWNER) == nullptr) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    ++request->windows;
  }
  return TRUE;
}

}  // namespace

std::vector<ProcessId> EnumerateProcesses() {
  std::vector<DWORD> ids(1024);
  for (;;) {
    DWORD bytes = 0;
    DWORD room = static_cast<DWORD>(ids.size() * sizeof(DWORD));
    if (!EnumProcesses(ids.data(), room, &bytes)) return {};
    // A full buffer may have cut the list short: ask again with more room.
    if (bytes < room)
      return std::vector<ProcessId>(ids.begin(), ids.begin() + bytes / sizeof(DWORD));
    ids.resize(ids.size() * 2);
  }
}

ProcessId CurrentProcessId() { return static_cast<ProcessId>(GetCurrentProcessId()); }

Process::~Process() { Close(); }

Process::Process(Process&& other) noexcept : fd_(other.fd_), pid_(other.pid_) { other.fd_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pid_ = other.pid_;
    other.fd_ = -1;
  }
  return *this;
}

bool Process::Open(ProcessId pid) {
  Close();
  HANDLE h = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  fd_ = win32::HandleToInt(h);
  pid_ = pid;
  return true;
}

bool Process::ExecutablePath(std::string& path8) const {
  if (fd_ < 0) return false;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int tries = 0; tries < 4; ++tries) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(IntToHandle(fd_), 0, buffer.data(), &size)) {
      return win32::WideToCp936(std::wstring_view(buffer.data(), size), path8);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    buffer.resize(buffer.size() * 4);
  }
  return false;
}

// True while the process runs: the grace time is then worth waiting, with
// or without a window that took the request.
bool Process::RequestExit() {
  if (fd_ < 0 || WaitForSingleObject(IntToHandle(fd_), 0) == WAIT_OBJECT_0) return false;
  CloseRequest request{static_cast<DWORD>(pid_)};
  EnumWindows(CloseIfOwned, reinterpret_cast<LPARAM>(&request));
  return true;
}

bool Process::Kill() { return fd_ >= 0 && TerminateProcess(IntToHandle(fd_), 0) != 0; }

bool Process::WaitForExit(uint32_t timeout_ms) {
  return fd_ >= 0 && WaitForSingleObject(IntToHandle(fd_), timeout_ms) == WAIT_OBJECT_0;
}

void Process::Close() {
  if (fd_ >= 0) CloseHandle(IntToHandle(fd_));
  fd_ = -1;
}

// The program gets its path, quoted, as its whole command line, and starts
// with its first window hidden (SW_HIDE), as the install asks.
bool StartProgram(std::string_view path8, bool wait) {
  std::wstring program;
  if (!win32::WidePath(path8, program)) return false;
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info))
    return false;
  if (wait) WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace kestrel::platform

namespace kestrel::platform {

void KillCurrentProcess() {
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);  // not reached
}

}  // namespace kestrel::platform
