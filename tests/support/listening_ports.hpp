#pragma once
// The TCP ports a process listens on, read from /proc.

#include <sys/types.h>

#include <vector>

namespace ostrel::testing {

// The IPv4 TCP ports on which the process holds a listening socket, in the
// order /proc lists them; empty when it holds none (yet) or has ended.
std::vector<int> listening_tcp_ports(pid_t pid);

}  // namespace ostrel::testing
