#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shlwapi.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "system_wrappers/platform_file.h"
#include "system_wrappers/text_conversion.h"

namespace ovx_engine::platform {

const char kPathSeparator = '\\';
const size_t kMaxPath = MAX_PATH;

namespace {
std::wstring Wide(std::string_view utf8) {
  const std::u16string u16 = Utf8ToWide(utf8);
  return std::wstring(u16.begin(), u16.end());
}

// The access list that grants the process's user alone full access, and the identities a file of this user
// may name as its owner: the user, or the token's default owner (an elevated administrator's files belong to
// the administrators).
class OwnerOnlyAccess {
 public:
  bool Build() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool have = Query(token, TokenUser, user_) && Query(token, TokenOwner, default_owner_);
    CloseHandle(token);
    if (!have) return false;
    PSID sid = User();
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_bytes_.assign(acl_size, 0);
    return InitializeAcl(acl(), acl_size, ACL_REVISION) &&
           AddAccessAllowedAce(acl(), ACL_REVISION, FILE_ALL_ACCESS, sid);
  }
  PACL acl() { return reinterpret_cast<PACL>(acl_bytes_.data()); }
  // Whether the open file's access list grants no one but the user (and the system itself).
  bool GrantsOnlyUs(HANDLE file) const {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS)
      return false;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    bool only = dacl != nullptr &&  // no list at all grants everyone
                AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      only = GetAce(dacl, i, &ace);
      if (!only) continue;
      const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
      // An entry that only denies takes nothing away from us; any other kind of grant (with a condition, for
      // an object type) is not read here, so it counts as one to someone else and the list is narrowed.
      if (type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
          type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE)
        continue;
      if (type != ACCESS_ALLOWED_ACE_TYPE) {
        only = false;
        continue;
      }
      PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
      only = IsOwner(sid) || EqualSid(sid, system);
    }
    if (system != nullptr) FreeSid(system);
    LocalFree(descriptor);
    return only;
  }
  bool IsOwner(PSID owner) const {
    return owner != nullptr && IsValidSid(owner) &&
           (EqualSid(owner, User()) ||
            EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner_.data())->Owner));
  }

 private:
  static bool Query(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<uint8_t>& out) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    out.assign(size, 0);
    return size != 0 && GetTokenInformation(token, kind, out.data(), size, &size);
  }
  PSID User() const { return reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid; }

  std::vector<uint8_t> user_;
  std::vector<uint8_t> default_owner_;
  std::vector<uint8_t> acl_bytes_;
};

std::FILE* StreamOf(HANDLE file) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

}  // namespace

// Through the wide form of the path (PathCanonicalizeW, not PathCanonicalizeA), so that a UTF-8 name keeps
// every character whatever the ANSI code page.
std::optional<std::string> CanonicalDirectory(std::string_view directory) {
  std::wstring wide = Wide(directory);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.size() >= MAX_PATH) return std::nullopt;
  wchar_t out[MAX_PATH] = {};
  if (!PathCanonicalizeW(out, wide.c_str())) return std::nullopt;
  const std::wstring_view result(out);
  return WideToUtf8(std::u16string(result.begin(), result.end()));
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

std::FILE* CreatePrivateFileUtf8(const std::string& path) {
  OwnerOnlyAccess access;
  if (!access.Build()) return nullptr;
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, access.acl(), FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
  // What is at the path goes first, a link itself and never its target: a file left by an earlier run may be
  // open in another process, which would read on through its handle, and a link planted in the folder would
  // send the dump to a file of its choosing. The new file is then made here alone, with the owner-only list
  // from the start; one that a racer put in between fails the call.
  const std::wstring wide = Wide(path);
  const DWORD attributes_now = GetFileAttributesW(wide.c_str());
  if (attributes_now != INVALID_FILE_ATTRIBUTES) {
    // A link to a folder is removed as a folder; DeleteFile and RemoveDirectory take the link, not its target.
    const bool removed =
        (attributes_now & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes_now & FILE_ATTRIBUTE_REPARSE_POINT) != 0
            ? RemoveDirectoryW(wide.c_str())
            : DeleteFileW(wide.c_str());
    if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
  }
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return StreamOf(file);
}

std::FILE* OpenOwnFileUtf8(const std::string& path) {
  OwnerOnlyAccess access;
  if (!access.Build()) return nullptr;
  // The link itself is opened, never its target, and then refused below.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information{};
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR owner_descriptor = nullptr;
  const bool plain = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
                     (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                     information.nNumberOfLinks == 1;
  const bool own = plain &&
                   GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                   &owner_descriptor) == ERROR_SUCCESS &&
                   access.IsOwner(owner);
  if (owner_descriptor != nullptr) LocalFree(owner_descriptor);
  // A file of an earlier version may carry the folder's inherited entries: its list is made the owner-only
  // one, as a new file's. Where that does not hold (Wine keeps no list set after creation), the file is
  // refused, and so replaced by a new one.
  const bool narrowed =
      own && (access.GrantsOnlyUs(file) ||
              (SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, access.acl(), nullptr) == ERROR_SUCCESS &&
               access.GrantsOnlyUs(file)));
  if (!narrowed) {
    CloseHandle(file);
    return nullptr;
  }
  return StreamOf(file);
}

bool TruncateFile(std::FILE* file) {
  return std::fflush(file) == 0 && _chsize_s(_fileno(file), 0) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

}  // namespace ovx_engine::platform
