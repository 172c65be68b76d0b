#pragma once
// Reading the JSON arguments of a plug-in command.

#include <optional>
#include <string>

#include "main/command_request.hpp"

namespace ostrel::shell {

class PluginArgs {
public:
    explicit PluginArgs(const CommandRequest& request);

    // The value under key, or null when it is absent.
    const Json* raw(const std::string& key) const;
    Result<std::string> text(const std::string& key) const;
    Result<std::optional<std::string>> optional_text(const std::string& key) const;
    Result<double> number(const std::string& key) const;
    Result<bool> boolean(const std::string& key) const;

private:
    std::string missing(const std::string& key) const;
    std::string wrong_type(const std::string& key, const std::string& expected) const;

    const CommandRequest& request_;
};

}  // namespace ostrel::shell
