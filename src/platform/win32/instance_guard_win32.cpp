// Named shared buffers as what they stand for: page-file-backed named file
// mappings. The name has no "Global\" prefix, so it is one per logon
// session; the system zero-fills a new mapping and removes it with its
// last handle.
#include <windows.h>

#include <string>

#include "platform/instance_guard.h"
#include "platform/win32/wide_text.h"

namespace kestrel::platform {

struct NamedMapping {
  HANDLE handle = nullptr;
};

MappingHandle CreateNamedMapping(const char* name, uint64_t size, uint32_t protection,
                                 uint32_t& last_error) {
  std::wstring wide;
  if (name == nullptr || !win32::Cp936ToWide(name, wide) || wide.empty() ||
      wide.find(L'\\') != std::wstring::npos) {
    last_error = ERROR_INVALID_NAME;
    return nullptr;
  }
  HANDLE h =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protection, static_cast<DWORD>(size >> 32),
                         static_cast<DWORD>(size), wide.c_str());
  last_error = GetLastError();
  if (h == nullptr) return nullptr;
  if (last_error != kErrorAlreadyExists) last_error = 0;
  return new NamedMapping{h};
}

bool CloseNamedMapping(MappingHandle handle) {
  if (handle == nullptr) return false;
  bool ok = CloseHandle(handle->handle) != 0;
  delete handle;
  return ok;
}

void* MapNamedMapping(MappingHandle handle, uint64_t offset, uint32_t count, uint32_t access,
                      size_t& length) {
  length = 0;
  if (handle == nullptr) return nullptr;
  DWORD desired = (access & kFileMapWrite) ? FILE_MAP_WRITE : FILE_MAP_READ;
  void* address = MapViewOfFile(handle->handle, desired, static_cast<DWORD>(offset >> 32),
                                static_cast<DWORD>(offset), count);
  if (address == nullptr) return nullptr;
  MEMORY_BASIC_INFORMATION info;
  length = VirtualQuery(address, &info, sizeof info) ? info.RegionSize : count;
  return address;
}

bool UnmapNamedMapping(void* address, size_t /*length*/) {
  return address != nullptr && UnmapViewOfFile(address) != 0;
}

}  // namespace kestrel::platform
