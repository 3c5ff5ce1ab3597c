#include <windows.h>
// after windows.h
#include <objbase.h>
#include <wbemidl.h>

#include <bit>
#include <string>
#include <vector>

#include "system_wrappers/cpu_features.h"
#include "system_wrappers/text_conversion.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** Put() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

std::string Property(IWbemClassObject* object, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  std::string text;
  if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
    const std::wstring_view wide(value.bstrVal);
    text = WideToAnsiString(std::u16string(wide.begin(), wide.end()));
  }
  VariantClear(&value);
  return text;
}

template <typename F>
bool Query(IWbemServices* services, const wchar_t* wql, F&& each) {
  ComPtr<IEnumWbemClassObject> results;
  BSTR language = SysAllocString(L"WQL");
  BSTR query = SysAllocString(wql);
  const HRESULT hr = services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                         nullptr, results.Put());
  SysFreeString(language);
  SysFreeString(query);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Query for operating system name failed. Error code = 0x%lx",
              static_cast<unsigned long>(hr));
    return false;
  }
  for (;;) {
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    if (results->Next(WBEM_INFINITE, 1, object.Put(), &returned) != WBEM_S_NO_ERROR || returned == 0) break;
    each(object.get());
  }
  return true;
}

void CollectWithCom(std::string& os_name, DisplayAdapterTable& adapters) {
  HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Failed to initialize security. Error code = 0x%lx",
              static_cast<unsigned long>(hr));
    return;
  }
  ComPtr<IWbemLocator> locator;
  hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                        reinterpret_cast<void**>(locator.Put()));
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Failed to create IWbemLocator object. Error code = 0x%lx",
              static_cast<unsigned long>(hr));
    return;
  }
  ComPtr<IWbemServices> services;
  BSTR space = SysAllocString(L"ROOT\\CIMV2");
  hr = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put());
  SysFreeString(space);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Could not connect. Error code = 0x%lx",
              static_cast<unsigned long>(hr));
    return;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "Connected to ROOT\\CIMV2 WMI namespace");
  hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Could not set proxy blanket. Error code = 0x%lx",
              static_cast<unsigned long>(hr));
    return;
  }
  Query(services.get(), L"SELECT * FROM Win32_OperatingSystem", [&](IWbemClassObject* os) {
    os_name = Property(os, L"Name");
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "m_OSInfo:%s", os_name.c_str());
  });
  Query(services.get(), L"SELECT * FROM Win32_VideoController", [&](IWbemClassObject* adapter) {
    const std::string name = Property(adapter, L"Name");
    const std::string version = Property(adapter, L"DriverVersion");
    if (!name.empty()) adapters[name] = version;
    OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "GPU name:%s, driver version:%s", name.c_str(), version.c_str());
  });
}

}  // namespace

bool CpuWrapper::GetProcessorCounts(uint32_t& physical_cores, uint32_t& logical_processors) {
  static uint32_t cached_physical = 0, cached_logical = 0;
  if (cached_physical && cached_logical) {
    physical_cores = cached_physical;
    logical_processors = cached_logical;
    return true;
  }
  using GetInformation = BOOL(WINAPI*)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);
  const auto get = reinterpret_cast<GetInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "GetLogicalProcessorInformation")));
  if (!get) return false;
  DWORD bytes = 0;
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries;
  while (!get(entries.data(), &bytes)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    entries.resize(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  }
  uint32_t physical = 0, logical = 0;
  for (size_t i = 0; i < bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i) {
    if (entries[i].Relationship != RelationProcessorCore) continue;
    ++physical;
    logical += static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(entries[i].ProcessorMask)));
  }
  if (physical == 0) return false;
  cached_physical = physical_cores = physical;
  cached_logical = logical_processors = logical;
  return true;
}

void SysInfoGetWindows::GetSysInfo(std::string& os_name, DisplayAdapterTable& adapters) {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    if (hr == RPC_E_CHANGED_MODE) {
      OVX_TRACE(kModuleAll, kLevelWarning | kKeyLog, kNoTraceId,
                "CoInitializeEx(NULL, COINIT_MULTITHREADED) => RPC_E_CHANGED_MODE, error 0x%lx",
                static_cast<unsigned long>(hr));
    } else {
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "CoInitializeEx hr 0x%lx ",
                static_cast<unsigned long>(hr));
    }
    return;
  }
  CollectWithCom(os_name, adapters);
  CoUninitialize();
}

}  // namespace ovx_engine
