#pragma once
// Opening web addresses with the system's default handler.

#include <memory>
#include <string>
#include <string_view>

#include "main/app_handle.hpp"
#include "shell/plugin.hpp"

namespace ostrel::shell {

// Only http, https and mailto addresses are opened; anything else (file:,
// javascript:, custom schemes, bare paths) is refused.
Status check_openable_address(std::string_view address);

// Starts `program address` (xdg-open by default) as an argument vector, with
// no shell between, and does not wait for it.
Status open_address(const std::string& address, const std::string& program = "xdg-open");

// The plug-in "shell": plugin:shell|open {path} opens the address.
std::unique_ptr<Plugin> opener_plugin();

}  // namespace ostrel::shell
