/*
 * Reads typed values out of a command's JSON arguments. An absent key, or a value of the wrong
 * JSON type, becomes an error text that names the key and the command. Every reader starts from
 * raw. The object holds a reference to the request, so it must not outlive it.
 */
#include "shell/plugin_args.hpp"

#include "main/command_args.hpp"

namespace ostrel::shell {

PluginArgs::PluginArgs(const CommandRequest& request) : request_(request) {}

const Json* PluginArgs::raw(const std::string& key) const {
    const auto* object = std::get_if<Json>(&request_.args);
    // Arguments that are not a JSON object read as if every key were absent.
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::string PluginArgs::missing(const std::string& key) const {
    return "invalid args `" + key + "` for command `" + request_.name + "`: command " +
           request_.name + " missing required key " + key;
}

std::string PluginArgs::wrong_type(const std::string& key, const std::string& expected) const {
    // Only the readers call this, and only after raw(key) has found a value, so the dereference
    // always has one.
    return "invalid args `" + key + "` for command `" + request_.name +
           "`: " + json_type_mismatch(*raw(key), expected);
}

Result<std::string> PluginArgs::text(const std::string& key) const {
    const Json* value = raw(key);
    if (value == nullptr) return std::unexpected(missing(key));
    if (!value->is_string()) return std::unexpected(wrong_type(key, "a string"));
    return value->get<std::string>();
}

Result<std::optional<std::string>> PluginArgs::optional_text(const std::string& key) const {
    const Json* value = raw(key);
    // An explicit null counts as absent, so optional_text gives an empty optional where text would
    // report a missing key.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(wrong_type(key, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<double> PluginArgs::number(const std::string& key) const {
    const Json* value = raw(key);
    if (value == nullptr) return std::unexpected(missing(key));
    if (!value->is_number()) return std::unexpected(wrong_type(key, "a number"));
    return value->get<double>();
}

Result<bool> PluginArgs::boolean(const std::string& key) const {
    const Json* value = raw(key);
    if (value == nullptr) return std::unexpected(missing(key));
    if (!value->is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
    return value->get<bool>();
}

}  // namespace ostrel::shell
