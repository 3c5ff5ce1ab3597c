#pragma once
// What another local user may leave at a path where the engine is about to make a file, and whether the file
// the engine made there is its owner's alone.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>

#include <vector>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovx_test {

inline std::string ReadText(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return "<none>";
  std::string out;
  char buffer[256];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
  std::fclose(file);
  return out;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

enum class Planted {
  kLink,        // a symbolic link to a file of the engine's user
  kSecondName,  // a hard link: a second name of such a file
  kOthersFile,  // an empty file of another user that anyone may write
};

inline const char* Name(Planted kind) {
  return kind == Planted::kLink ? "link" : kind == Planted::kSecondName ? "second name" : "another user's file";
}

// Puts `kind` at `path`, for `victim` (which holds "keep"). Empty when planted; else why it cannot be here (no
// links on this system, or another user's file needs root).
inline std::string Plant(Planted kind, const std::filesystem::path& path, const std::filesystem::path& victim) {
  namespace fs = std::filesystem;
  WriteText(victim, "keep");
  std::error_code error;
  switch (kind) {
    case Planted::kLink:
      fs::create_symlink(victim, path, error);
      return error ? "no symbolic links here: " + error.message() : "";
    case Planted::kSecondName:
      fs::create_hard_link(victim, path, error);
      return error ? "no hard links here: " + error.message() : "";
    case Planted::kOthersFile:
#ifdef _WIN32
      return "files of another user need a second account";
#else
      if (geteuid() != 0) return "a file of another user needs root";
      WriteText(path, "");
      if (chown(path.c_str(), 65534, 65534) != 0 || chmod(path.c_str(), 0666) != 0) return "chown failed";
      return "";
#endif
  }
  return "unknown";
}

// Whether the file at `path` (not a link) is the process user's and no one else may read or write it. On
// Windows: its access list grants the user alone.
inline bool OwnerOnly(const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> user(size);
  const bool have_user = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!have_user) return false;
  const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) return false;
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool only = GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner, nullptr, &acl,
                                    nullptr, &descriptor) == ERROR_SUCCESS &&
              acl != nullptr;
  // Every entry that grants anything names the user (or the system itself, which Wine always lists); an
  // entry for everyone, the users or a group is a leak. Wine keeps no protection flag, so none is asked for.
  bool user_entry = false;
  for (DWORD i = 0; only && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    only = GetAce(acl, i, &ace);
    if (!only || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    user_entry = user_entry || EqualSid(sid, me);
    only = EqualSid(sid, me) || EqualSid(sid, system);
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  FreeSid(system);
  return only && user_entry;
#else
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
#endif
}

}  // namespace ovx_test
