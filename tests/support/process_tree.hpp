#pragma once
// The processes a process started, read from /proc.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrel::testing {

// The running processes whose parent is parent.
std::vector<pid_t> children_of(pid_t parent);

// The process and all its descendants, root first.
std::vector<pid_t> process_tree(pid_t root);

// The process's name as process lists show it (/proc/<pid>/comm).
std::string process_name(pid_t pid);

// The file /proc/<pid>/<name>; empty when the process is gone, also when it
// ends while the file is read.
std::string proc_file(pid_t pid, const char* name);

}  // namespace ostrel::testing
