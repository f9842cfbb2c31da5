// Win32 implementation of the owner-only folders and files: a protected
// DACL (nothing inherited from the parent) with one entry, full access for
// the current user, inherited by everything created inside. A folder that
// is a reparse point (a link or junction) is refused, as is one owned by
// somebody else.
#include <windows.h>
// Needs the types of <windows.h> first.
#include <aclapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/win32/wide_text.h"

namespace kestrel::platform {

namespace {

// The current user's SID, from the process token.
bool CurrentUserSid(std::vector<BYTE>& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  return true;
}

// An ACL granting the user everything, inherited by files and folders.
bool OwnerOnlyAcl(const std::vector<BYTE>& sid, std::vector<BYTE>& acl) {
  PSID psid = const_cast<BYTE*>(sid.data());
  DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(psid);
  acl.assign(size, 0);
  PACL p = reinterpret_cast<PACL>(acl.data());
  return InitializeAcl(p, size, ACL_REVISION) &&
         AddAccessAllowedAceEx(p, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               FILE_ALL_ACCESS, psid);
}

struct OwnerOnly {
  std::vector<BYTE> sid, acl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};

  bool Make() {
    if (!CurrentUserSid(sid) || !OwnerOnlyAcl(sid, acl)) return false;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return false;
    attributes = {sizeof attributes, &descriptor, FALSE};
    return true;
  }
};

bool IsPlainFolder(DWORD a) {
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folder's owner and DACL, read through a handle that does not follow
// a reparse point.
struct FolderSecurity {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~FolderSecurity() {
    if (descriptor) LocalFree(descriptor);
  }
  bool Read(HANDLE folder) {
    return GetSecurityInfo(folder, SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                           &dacl, nullptr, &descriptor) == ERROR_SUCCESS;
  }
};

HANDLE OpenFolder(const std::wstring& wide, DWORD access) {
  return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool OwnedByUser(const FolderSecurity& security, const std::vector<BYTE>& sid) {
  return security.owner != nullptr && EqualSid(security.owner, const_cast<BYTE*>(sid.data()));
}

// Rights that let a holder change what is in the folder or who may.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool IsLocalSystem(PSID sid) { return IsWellKnownSid(sid, WinLocalSystemSid) != FALSE; }

// Nobody but the user (and the system account, which any Windows lets in
// anyway) may change the folder: no allowed entry grants others a change
// right. Read access of others is not judged: wine reports it from Unix
// mode bits that no Win32 call there can change, and what the folder holds
// is the release as the server publishes it.
bool OnlyUserMayChange(PACL dacl, const std::vector<BYTE>& sid) {
  if (dacl == nullptr) return false;  // a missing DACL lets everybody in
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID who = &allowed->SidStart;
    if (EqualSid(who, const_cast<BYTE*>(sid.data())) || IsLocalSystem(who)) continue;
    if (allowed->Mask & kChangeRights) return false;
  }
  return true;
}

// The exact owner-only DACL is set whenever anyone else is allowed
// anything, so that on Windows the folder ends with the user alone.
bool OnlyUserAllowed(PACL dacl, const std::vector<BYTE>& sid) {
  return dacl != nullptr && dacl->AceCount == 1 && OnlyUserMayChange(dacl, sid);
}

std::wstring Trimmed(std::wstring wide) {
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  return wide;
}

}  // namespace

bool CreatePrivateDirectory(std::string_view path8) {
  std::wstring wide;
  OwnerOnly owner_only;
  if (!win32::WidePath(path8, wide) || !owner_only.Make()) return false;
  wide = Trimmed(wide);
  // The parent of a\b\ is a\; the last byte is a separator only
  // when it is not the trail byte of a double-byte character.
  std::string_view self = path8;
  if (FindLastSingleByte(self, '\\') + 1 == self.size()) self.remove_suffix(1);
  const std::string parent8 = ExtractFilePath(self);
  if (!parent8.empty() && !ForceDirectories(parent8)) return false;
  if (!CreateDirectoryW(wide.c_str(), &owner_only.attributes) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  if (!IsPlainFolder(GetFileAttributesW(wide.c_str()))) return false;
  HANDLE folder = OpenFolder(wide, READ_CONTROL | WRITE_DAC);
  if (folder == INVALID_HANDLE_VALUE) return false;
  FolderSecurity security;
  bool ok = security.Read(folder) && OwnedByUser(security, owner_only.sid);
  // An older folder may be open to others: set exactly the owner-only DACL.
  if (ok && !OnlyUserAllowed(security.dacl, owner_only.sid)) {
    ok = SetSecurityInfo(folder, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, reinterpret_cast<PACL>(owner_only.acl.data()),
                         nullptr) == ERROR_SUCCESS;
  }
  CloseHandle(folder);
  return ok;
}

bool IsPrivateDirectory(std::string_view path8) {
  std::wstring wide;
  std::vector<BYTE> sid;
  if (!win32::WidePath(path8, wide) || !CurrentUserSid(sid)) return false;
  wide = Trimmed(wide);
  if (!IsPlainFolder(GetFileAttributesW(wide.c_str()))) return false;
  HANDLE folder = OpenFolder(wide, READ_CONTROL);
  if (folder == INVALID_HANDLE_VALUE) return false;
  FolderSecurity security;
  bool ok =
      security.Read(folder) && OwnedByUser(security, sid) && OnlyUserMayChange(security.dacl, sid);
  CloseHandle(folder);
  return ok;
}

bool CreatePrivateFile(std::string_view path8, std::string_view content) {
  std::wstring wide;
  OwnerOnly owner_only;
  if (!win32::WidePath(path8, wide) || !owner_only.Make()) return false;
  // CREATE_NEW fails on anything at the name, a link included.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &owner_only.attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  const char* p = content.data();
  size_t left = content.size();
  while (ok && left > 0) {
    DWORD done = 0;
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    ok = WriteFile(h, p, chunk, &done, nullptr) && done > 0;
    p += done;
    left -= done;
  }
  ok = CloseHandle(h) && ok;
  if (!ok) DeleteFileW(wide.c_str());
  return ok;
}

}  // namespace kestrel::platform
