#include "support/listening_ports.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace ostrel::testing {

namespace {

// The inodes of the sockets among the process's open files.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
        inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

}  // namespace

std::vector<int> listening_tcp_ports(pid_t pid) {
    const std::set<std::string> inodes = socket_inodes(pid);
    std::vector<int> ports;
    if (inodes.empty()) return ports;
    // Each line: sl local_address rem_address st tx:rx tr:when retrnsmt uid
    // timeout inode ...; addresses are hex ADDR:PORT and st 0A is LISTEN.
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        const auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos || !inodes.contains(inode)) continue;
        ports.push_back(std::stoi(local.substr(colon + 1), nullptr, 16));
    }
    return ports;
}

}  // namespace ostrel::testing
