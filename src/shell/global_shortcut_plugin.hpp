#pragma once
// The global-shortcut plug-in: system-wide key combinations through X11 key
// grabs on the root window. Handlers run on the main thread. Where there is
// no X11 display every registration fails.

#include <memory>

#include "shell/plugin.hpp"

namespace ostrel::shell {

std::unique_ptr<Plugin> global_shortcut_plugin();

}  // namespace ostrel::shell
