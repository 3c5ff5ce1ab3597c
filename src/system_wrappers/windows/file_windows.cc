#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shlwapi.h>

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
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, &attributes, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // A file that existed keeps its own security through CREATE_ALWAYS: its list is replaced.
  if (GetLastError() == ERROR_ALREADY_EXISTS &&
      SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, acl, nullptr) != ERROR_SUCCESS) {
    CloseHandle(file);
    return nullptr;
  }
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
