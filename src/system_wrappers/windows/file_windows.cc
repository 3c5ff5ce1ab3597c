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
}  // namespace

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
  // A protected access list that grants the process's user alone full access: the folder's inheritable
  // entries do not apply to the file.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> user(size);
  const bool have_user = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!have_user) return nullptr;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  std::vector<uint8_t> acl_bytes(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_bytes.data());
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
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
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

}  // namespace ovx_engine::platform
