#pragma once
// Reading a command's arguments with the dispatcher's error texts:
// "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string>

#include "main/command_request.hpp"

namespace ostrel {

class CommandArgReader {
public:
    CommandArgReader(const std::string& command, const CommandArgs& args)
        : command_(command), args_(args) {}

    Result<std::string> text(const std::string& key) const;
    Result<std::optional<std::string>> optional_text(const std::string& key) const;
    Result<bool> boolean(const std::string& key) const;
    // A whole number >= 0 that fits the platform's size type.
    Result<std::optional<std::uint64_t>> optional_count(const std::string& key) const;

private:
    // The value under key; null when the key is absent. An error for a bytes payload.
    Result<const Json*> find(const std::string& key) const;
    std::string error(const std::string& key, const std::string& reason) const;
    std::string missing(const std::string& key) const;

    const std::string& command_;
    const CommandArgs& args_;
};

// How the JSON reader describes a value of the wrong type: "invalid type:
// integer `5`, expected a string".
std::string json_type_mismatch(const Json& value, const std::string& expected);

}  // namespace ostrel
