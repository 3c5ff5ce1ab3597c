// The window of --window, whose client area is the picture's size (the render back-end draws into it), and
// the process's processor time.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include <aclapi.h>

#include <cwchar>
#include <vector>

#include "call_platform.h"

namespace {

// The token's user, and its default owner of new objects (an elevated administrator's belong to the
// administrators): a folder owned by either is the user's own.
struct TokenIdentity {
  std::vector<uint8_t> user, owner;
  bool Read() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool ok = Query(token, TokenUser, user) && Query(token, TokenOwner, owner);
    CloseHandle(token);
    return ok;
  }
  PSID User() const { return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid; }
  PSID Owner() const { return reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner; }
  static bool Query(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<uint8_t>& out) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    out.assign(size, 0);
    return size != 0 && GetTokenInformation(token, kind, out.data(), size, &size);
  }
};

}  // namespace

// The temporary folder is the user's own here.
const char* DefaultLogFolderName() { return "ovx_call"; }

bool MakeOwnFolder(const std::filesystem::path& folder, std::string& reason) {
  TokenIdentity me;
  if (!me.Read()) {
    reason = "cannot be checked";
    return false;
  }
  // A new folder grants the user alone access, whatever the folder above would hand down.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(me.User());
  std::vector<uint8_t> acl_bytes(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_bytes.data());
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                             me.User()) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    reason = "cannot be made";
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
  if (CreateDirectoryW(folder.c_str(), &attributes)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    reason = "cannot be made";
    return false;
  }
  const DWORD kind = GetFileAttributesW(folder.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES || (kind & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    reason = "is not a folder";
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR held = nullptr;
  const bool own = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &held) == ERROR_SUCCESS &&
                   owner != nullptr && (EqualSid(owner, me.User()) || EqualSid(owner, me.Owner()));
  if (held != nullptr) LocalFree(held);
  if (!own) reason = "belongs to another user";
  return own;
}

// The C library's clock() counts wall time on Windows; the process times count the threads' processor time.
double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;  // units of 100 ns
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

// The engine's sockets hold their ports with the exclusive-address option, so a probe that asks for it too fails
// on any port another socket has, whatever that socket asked for.
bool LoopbackUdpPortFree(uint16_t port) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return true;
  const SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe == INVALID_SOCKET) return true;
  const BOOL exclusive = TRUE;
  setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  closesocket(probe);
  return free;
}

bool ClaimPortBase(uint32_t base) {
  // A named mutex per base, kept until the process ends; one that exists already belongs to another call.
  wchar_t name[64];
  swprintf(name, 64, L"Local\\ovx_call_ports_%u", base);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  return true;
}

void* OpenCallWindow(uint32_t width, uint32_t height) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.lpszClassName = L"ovx_call";
  RegisterClassW(&window_class);
  RECT area{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  AdjustWindowRect(&area, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowW(L"ovx_call", L"ovx_call: the received video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                       CW_USEDEFAULT, area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                       window_class.hInstance, nullptr);
}

void PumpCallWindow() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void CloseCallWindow(void* window) {
  if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}
