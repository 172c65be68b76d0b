#pragma once
// The processes a process started, read from /proc.

#include <sys/types.h>

#include <vector>

namespace ostrel::testing {

// The running processes whose parent is parent.
std::vector<pid_t> children_of(pid_t parent);

// The process and all its descendants, root first.
std::vector<pid_t> process_tree(pid_t root);

}  // namespace ostrel::testing
