#pragma once
// The plug-ins every application has: window, web view, application, events
// and resources.

#include <memory>
#include <vector>

#include "shell/plugin.hpp"

namespace ostrel::shell {

std::vector<std::unique_ptr<Plugin>> make_builtin_plugins();

}  // namespace ostrel::shell
