// Memory figures of the running process as the kernel reports them in
// /proc/self/status; header-only, for the memory benchmarks.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

namespace zinvo::testing {

// Kilobytes of a "/proc/self/status" line such as "VmHWM:" or "RssAnon:";
// -1 when the line is missing.
inline long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
  }
  return -1;
}

}  // namespace zinvo::testing
