#include <gtest/gtest.h>

#include "system_wrappers/cpu_features.h"

namespace {

// The management interface names the system; adapters may be missing on a machine without a display driver.
TEST(SysInfoWindows, NamesTheOperatingSystem) {
  EXPECT_FALSE(ovx_engine::OperatingSystemName().empty());
  for (const auto& [name, version] : ovx_engine::DisplayAdapters()) EXPECT_FALSE(name.empty());
}

}  // namespace
