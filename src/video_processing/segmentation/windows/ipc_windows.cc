#include <windows.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "video_processing/segmentation/ipc.h"

namespace ovx_engine::seg {
namespace {

// Object names are formed as 8-bit text in a zeroed 256-byte buffer that the wide-character calls read as
// it is: code unit i is bytes 2i and 2i + 1. The helper forms its names the same way, so both meet on the
// same packed names.
struct PackedName {
  char bytes[256] = {};
  explicit PackedName(const std::string& name) { std::snprintf(bytes, sizeof(bytes), "%s", name.c_str()); }
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(bytes); }
};

constexpr DWORD kMappingAccess = 0xF001F;  // FILE_MAP_ALL_ACCESS
constexpr DWORD kMutexAccess = 0x1F0001;   // MUTEX_ALL_ACCESS

class WindowsSharedMemory final : public SharedMemory {
 public:
  WindowsSharedMemory(HANDLE mapping, uint8_t* view, size_t size) : mapping_(mapping), view_(view), size_(size) {}
  ~WindowsSharedMemory() override {
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
  }
  uint8_t* data() override { return view_; }
  size_t size() const override { return size_; }

 private:
  HANDLE mapping_;
  uint8_t* view_;
  size_t size_;
};

class WindowsMutex final : public NamedMutex {
 public:
  explicit WindowsMutex(HANDLE mutex) : mutex_(mutex) {}
  ~WindowsMutex() override { CloseHandle(mutex_); }
  // WAIT_ABANDONED also hands over ownership: a helper that died holding the mutex counts as gone.
  void Lock() override { WaitForSingleObject(mutex_, INFINITE); }
  void Unlock() override { ReleaseMutex(mutex_); }

 private:
  HANDLE mutex_;
};

class WindowsEvent final : public NamedEvent {
 public:
  explicit WindowsEvent(HANDLE event) : event_(event) {}
  ~WindowsEvent() override { CloseHandle(event_); }
  void Set() override { SetEvent(event_); }
  bool Wait(int timeout_ms) override {
    return WaitForSingleObject(event_, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
  }
  HANDLE handle() const { return event_; }

 private:
  HANDLE event_;
};

// Kernel handles carry 32 significant bits on 64-bit Windows too, which is what lets a 32-bit engine and a
// helper of either width share them through the command.
uint32_t HandleValue(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
HANDLE FromValue(uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));  // NOLINT(performance-no-int-to-ptr)
}

class WindowsProcess final : public ChildProcess {
 public:
  explicit WindowsProcess(HANDLE process) : process_(process) {}
  ~WindowsProcess() override { CloseHandle(process_); }
  bool Running() override {
    DWORD code = 0;
    return GetExitCodeProcess(process_, &code) && code == STILL_ACTIVE;
  }
  void Terminate() override {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
  }
  uint32_t GrantEvent(NamedEvent& event) override { return Grant(static_cast<WindowsEvent&>(event).handle()); }
  uint32_t GrantSelf() override { return Grant(GetCurrentProcess()); }

 private:
  // The helper gets its own copy with the same rights; it lives until the helper closes it or exits.
  uint32_t Grant(HANDLE source) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, process_, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return 0;
    return HandleValue(copy);
  }

  HANDLE process_;
};

std::wstring Widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size) {
  const PackedName packed(name);
  HANDLE existing = OpenFileMappingW(kMappingAccess, FALSE, packed.get());
  if (existing != nullptr) {
    CloseHandle(existing);
    return nullptr;
  }
  const uint64_t bytes = size;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                      static_cast<DWORD>(bytes), packed.get());
  if (mapping == nullptr) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    return nullptr;
  }
  void* view = MapViewOfFile(mapping, kMappingAccess, 0, 0, 0);
  if (view == nullptr) {
    CloseHandle(mapping);
    return nullptr;
  }
  return std::make_unique<WindowsSharedMemory>(mapping, static_cast<uint8_t*>(view), size);
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name) {
  const PackedName packed(name);
  HANDLE mapping = OpenFileMappingW(kMappingAccess, FALSE, packed.get());
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, kMappingAccess, 0, 0, 0);
  if (view == nullptr) {
    CloseHandle(mapping);
    return nullptr;
  }
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(view, &info, sizeof(info));
  return std::make_unique<WindowsSharedMemory>(mapping, static_cast<uint8_t*>(view), info.RegionSize);
}

void SharedMemory::RemoveStale(const std::string&) {}  // the kernel drops objects with their last handle

std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreate(const std::string& name) {
  const PackedName packed(name);
  HANDLE mutex = OpenMutexW(kMutexAccess, FALSE, packed.get());
  if (mutex == nullptr) mutex = CreateMutexExW(nullptr, packed.get(), 0, kMutexAccess);
  if (mutex == nullptr) return nullptr;
  return std::make_unique<WindowsMutex>(mutex);
}

std::unique_ptr<NamedEvent> NamedEvent::OpenOrCreate(const std::string& name) {
  const PackedName packed(name);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, packed.get());  // opens it when it exists
  if (event == nullptr) return nullptr;
  return std::make_unique<WindowsEvent>(event);
}

std::unique_ptr<NamedEvent> NamedEvent::FromGrantedHandle(uint32_t handle) {
  if (!GrantedHandleValid(handle)) return nullptr;
  return std::make_unique<WindowsEvent>(FromValue(handle));
}

bool GrantedHandleValid(uint32_t handle) {
  DWORD flags = 0;
  return handle != 0 && GetHandleInformation(FromValue(handle), &flags);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::string& argument,
                                                  StartError* error, int* system_error) {
  if (error != nullptr) *error = StartError::kNone;
  const size_t slash = program.find_last_of("\\/");
  const std::string directory = slash == std::string::npos ? program : program.substr(0, slash);
  const std::wstring wide_program = Widen(program), wide_directory = Widen(directory);
  std::wstring command_line = Widen(argument);  // the GUID text is the whole command line
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_MINIMIZE;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(wide_program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      wide_directory.c_str(), &startup, &info)) {
    const DWORD code = GetLastError();
    if (error != nullptr) *error = code == ERROR_DIRECTORY ? StartError::kBadDirectory : StartError::kOther;
    if (system_error != nullptr) *system_error = static_cast<int>(code);
    return nullptr;
  }
  CloseHandle(info.hThread);
  return std::make_unique<WindowsProcess>(info.hProcess);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsNative64BitSystem() {
  // Looked up rather than linked: the call is not on every system the library loads on.
  using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
  const HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (kernel == nullptr) return false;
  const auto native =
      reinterpret_cast<NativeInfo>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")));
  if (native == nullptr) return false;
  SYSTEM_INFO info{};
  native(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64 ||
         info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

}  // namespace ovx_engine::seg
