#pragma once
// The single-instance plug-in: a later launch of the program hands its
// command line to the running instance and ends with exit code 0; the running
// instance calls back on the main thread. Where no safe place for the socket
// can be had, the launch runs on its own and the log says why.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace ostrel::shell {

using SecondInstanceCallback =
    std::function<void(Application& app, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);

}  // namespace ostrel::shell
