/*
 * Walks /proc to find a process's children and, breadth first, all its descendants. It reads
 * single /proc files with raw reads, which give an empty string when the process vanishes.
 */
#include "support/process_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace ostrel::testing {

std::string proc_file(pid_t pid, const char* name) {
    // A stream would throw when the process ends while it reads.
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Only numeric directory names are processes, so entries like self are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = proc_file(std::stoi(name), "stat");
        // The command name in parentheses may itself contain spaces or ')'. The fields are
        // therefore read from after the last ')', state first and then the parent pid.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) out.push_back(std::stoi(name));
    }
    return out;
}

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    // tree grows while the loop runs, so each added child is visited in turn. An index is used
    // because push_back can invalidate iterators.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (pid_t child : children_of(tree[i])) tree.push_back(child);
    }
    return tree;
}

std::string process_name(pid_t pid) {
    const std::string name = proc_file(pid, "comm");
    return name.substr(0, name.find('\n'));
}

}  // namespace ostrel::testing
