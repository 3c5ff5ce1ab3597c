// LoadLibrary of the engine's DLL, which lies beside the test program: the program's own folder is searched
// first.
#include <windows.h>

#include "api/shared_library.h"

namespace ovx_test {
namespace {

class WindowsLibrary : public SharedLibrary {
 public:
  explicit WindowsLibrary(HMODULE module) : module_(module) {}
  ~WindowsLibrary() override { FreeLibrary(module_); }
  void* Find(const char* name) const override { return reinterpret_cast<void*>(GetProcAddress(module_, name)); }

 private:
  HMODULE module_;
};

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::OpenEngine(std::string& error) {
  HMODULE module = LoadLibraryW(L"ovx_video_engine.dll");
  if (module == nullptr) {
    error = "LoadLibrary failed, error " + std::to_string(GetLastError());
    return nullptr;
  }
  return std::make_unique<WindowsLibrary>(module);
}

}  // namespace ovx_test
