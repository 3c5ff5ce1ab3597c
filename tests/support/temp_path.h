#pragma once
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace ovx_test {

// A path in the temporary folder that belongs to this process alone: the builds of a test (and their runs
// under the sanitizers) may run at the same time on one machine, and must not write over each other's files.
inline std::filesystem::path TempPath(const std::string& name) {
  static const std::string run = [] {
    const auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return std::to_string(std::random_device{}() ^ ticks);
  }();
  return std::filesystem::temp_directory_path() / (run + "_" + name);
}

}  // namespace ovx_test
