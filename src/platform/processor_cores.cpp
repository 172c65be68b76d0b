/*
 * Counts processor cores from kernel reports. The physical count reads sysfs first. Each online
 * cpuN folder contributes its thread-sibling list, and CPUs that share a list count as one core.
 * When sysfs yields nothing, the count falls back to the distinct (physical id, core id) pairs in
 * the cpuinfo blocks. The logical count comes from sysconf and is at least 1.
 */
#include "platform/processor_cores.hpp"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace ostrel::platform {
namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

std::optional<std::string> first_line(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return trimmed(line);
}

bool is_cpu_entry(const std::string& name) {
    // Accepts "cpu" followed only by digits, so "cpu0" and "cpu12" pass, while "cpu", "cpufreq"
    // and "cpuidle" are rejected.
    if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0) return false;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

unsigned sysfs_core_count(const std::filesystem::path& dir) {
    std::set<std::string> cores;
    std::error_code ec;
    // An unreadable or missing folder stops the loop, and the count then comes out as 0.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_cpu_entry(name)) continue;
        // A processor taken offline keeps its folder but says so here.
        if (auto online = first_line(it->path() / "online"); online && *online == "0") continue;
        // The sibling list text itself is the core's key: if cpu0 and cpu4 both read "0,4", the
        // set holds one entry.
        auto siblings = first_line(it->path() / "topology" / "thread_siblings_list");
        // Kernels that lack the older thread_siblings_list file are read through core_cpus_list
        // instead.
        if (!siblings) siblings = first_line(it->path() / "topology" / "core_cpus_list");
        if (siblings && !siblings->empty()) cores.insert(*siblings);
    }
    return static_cast<unsigned>(cores.size());
}

unsigned cpuinfo_core_count(const std::filesystem::path& path) {
    std::ifstream file(path);
    // Core ids repeat across sockets, so a core is keyed by its socket and core id together.
    std::set<std::pair<std::string, std::string>> cores;
    std::string line;
    std::string physical_id;
    std::string core_id;
    auto finish_block = [&] {
        // A block without a core id adds nothing, and both ids are cleared so that no value
        // carries into the next block.
        if (!core_id.empty()) cores.emplace(physical_id, core_id);
        physical_id.clear();
        core_id.clear();
    };
    while (std::getline(file, line)) {
        // A blank line ends one processor's block.
        if (trimmed(line).empty()) {
            finish_block();
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        if (key == "physical id") physical_id = value;
        if (key == "core id") core_id = value;
    }
    // The last block may not be followed by a blank line, so it is closed here.
    finish_block();
    return static_cast<unsigned>(cores.size());
}

}  // namespace

unsigned physical_core_count(const std::filesystem::path& sysfs_cpu_dir,
                             const std::filesystem::path& cpuinfo) {
    // cpuinfo is read only when sysfs yields zero cores.
    if (unsigned count = sysfs_core_count(sysfs_cpu_dir); count > 0) return count;
    return cpuinfo_core_count(cpuinfo);
}

unsigned logical_processor_count() {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // A failed or zero query counts as a single processor.
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

}  // namespace ostrel::platform
