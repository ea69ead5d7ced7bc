/*
 * Estimates in bytes how much more memory the process can take, as the lower of two readings: the
 * system's from /proc/meminfo and the control group's from /sys/fs/cgroup. Each call reads the
 * files again and keeps nothing. A source that gives no figure counts as the largest 64-bit value,
 * so it drops out of the minimum.
 */
#include "logview/AvailableMemory.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

namespace {

// Nothing comes back for a file that cannot be opened or is empty, for "max" (no limit set), or
// for a word that stoll rejects or finds out of range.
std::optional<std::int64_t> NumberIn(const std::string& path) {
  std::ifstream file(path);
  std::string word;
  if (!(file >> word) || word == "max") return std::nullopt;
  try {
    return std::stoll(word);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t StatIn(const std::string& path, const std::string& name) {
  std::ifstream stat(path);
  std::string key;
  for (std::int64_t value = 0; stat >> key >> value;) {
    if (key == name) return value;
  }
  return 0;
}

std::int64_t SystemAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    std::int64_t kib = 0;
    meminfo >> kib;
    if (key == "MemAvailable:") return kib * 1024;
    // Drops the unit after the number; otherwise "kB" would be read as the next key, and reading a
    // number after it would fail and end the loop.
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::numeric_limits<std::int64_t>::max();
}

// What the control group that holds this process (cgroup v2, or v1's memory controller)
// still allows.
std::int64_t GroupAvailable() {
  std::ifstream groups("/proc/self/cgroup");
  std::int64_t available = std::numeric_limits<std::int64_t>::max();
  for (std::string line; std::getline(groups, line);) {
    // A line reads id:controllers:path, so "0::/a" gives no controllers, which marks cgroup v2,
    // and the path "/a".
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    std::optional<std::int64_t> limit, usage;
    std::int64_t cache = 0;  // files' pages, which the system takes back before it kills
    if (controllers.empty()) {
      const std::string group = "/sys/fs/cgroup" + path;
      limit = NumberIn(group + "/memory.max");
      usage = NumberIn(group + "/memory.current");
      cache = StatIn(group + "/memory.stat", "file");
    } else if (controllers.find("memory") != std::string::npos) {
      const std::string group = "/sys/fs/cgroup/memory" + path;
      limit = NumberIn(group + "/memory.limit_in_bytes");
      usage = NumberIn(group + "/memory.usage_in_bytes");
      cache = StatIn(group + "/memory.stat", "total_cache");
    }
    if (limit && usage) {
      // With a limit of 1000, usage of 900 and cache of 300, 400 is left.
      available = std::min(available, std::max<std::int64_t>(0, *limit - *usage + cache));
    }
  }
  return available;
}

}  // namespace

std::int64_t AvailableMemory() { return std::min(SystemAvailable(), GroupAvailable()); }
