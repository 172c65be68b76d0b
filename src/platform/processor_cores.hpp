#pragma once
// How many processor cores the machine has, as the kernel reports them.

#include <filesystem>

namespace ostrel::platform {

// The number of physical cores among the online processors: the distinct
// thread-sibling sets of sysfs topology, else the distinct (physical id,
// core id) pairs of the cpuinfo file; 0 when neither source yields a core.
unsigned physical_core_count(const std::filesystem::path& sysfs_cpu_dir = "/sys/devices/system/cpu",
                             const std::filesystem::path& cpuinfo = "/proc/cpuinfo");

// The number of online logical processors (at least 1).
unsigned logical_processor_count();

}  // namespace ostrel::platform
