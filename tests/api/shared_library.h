#pragma once
// The shipped library opened at run time, as an application that does not link it opens it.
#include <memory>
#include <string>

namespace ovx_test {

class SharedLibrary {
 public:
  // The engine's library of this build, from beside the test program; null with a reason in `error`.
  static std::unique_ptr<SharedLibrary> OpenEngine(std::string& error);
  virtual ~SharedLibrary() = default;
  // The address of an exported name, or null.
  virtual void* Find(const char* name) const = 0;
};

}  // namespace ovx_test
