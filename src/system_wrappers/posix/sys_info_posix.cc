/*
 * Counts processors by scanning the text of /proc/cpuinfo, and reports the operating system's name
 * and display adapters as empty.
 */
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "system_wrappers/cpu_features.h"

namespace ovx_engine {

bool CpuWrapper::GetProcessorCounts(uint32_t& physical_cores, uint32_t& logical_processors) {
  // Distinct (package, core) pairs are the physical cores.
  std::ifstream info("/proc/cpuinfo");
  std::set<std::pair<int, int>> cores;
  uint32_t logical = 0;
  int package = 0;
  std::string line;
  while (std::getline(info, line)) {
    const auto value = [&] { return std::stoi(line.substr(line.find(':') + 1)); };
    if (line.rfind("processor", 0) == 0) ++logical;
    if (line.rfind("physical id", 0) == 0) package = value();
    // Hyper-threads repeat their core's pair and the set drops the repeats: 8 processors on 4
    // cores leave 4 entries.
    if (line.rfind("core id", 0) == 0) cores.emplace(package, value());
  }
  // A file that could not be opened also ends here, with both outputs untouched.
  if (logical == 0) return false;
  logical_processors = logical;
  // Without "core id" lines, each logical processor counts as a core.
  physical_cores = cores.empty() ? logical : static_cast<uint32_t>(cores.size());
  return true;
}

// This system offers no management interface for these facts.
void SysInfoGetWindows::GetSysInfo(std::string& os_name, DisplayAdapterTable& adapters) {
  os_name.clear();
  adapters.clear();
}

}  // namespace ovx_engine
