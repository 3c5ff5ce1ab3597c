// The window of --window, whose client area is the picture's size (the render back-end draws into it), and
// the process's processor time.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include <cwchar>

#include "call_platform.h"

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
