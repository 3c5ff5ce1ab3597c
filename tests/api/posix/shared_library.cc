// dlopen of the engine's library by its path in the build tree.
#include <dlfcn.h>

#include "api/shared_library.h"

namespace ovx_test {
namespace {

class PosixLibrary : public SharedLibrary {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { dlclose(handle_); }
  void* Find(const char* name) const override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::OpenEngine(std::string& error) {
  void* handle = dlopen(OVX_ENGINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why ? why : "dlopen failed";
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
}

}  // namespace ovx_test
