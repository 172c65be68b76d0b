/*
 * Reads one command's arguments by key and turns each failure into the dispatcher's error text.
 * find is the shared first step: a bytes payload is an error for every key, and a payload that is
 * not a JSON object reads as if every key were absent. The typed readers then tell an absent key
 * apart from a value of the wrong type. An absent key is an error for required readers and nothing
 * for optional ones, and a wrong type is described the way the JSON reader describes it.
 */
#include "main/command_args.hpp"

#include <limits>

namespace ostrel {
namespace {

// Strings are dumped with their quotes and escapes, so "hi" reads as string "hi"; objects and any
// other remaining kind read as map.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

}  // namespace

std::string json_type_mismatch(const Json& value, const std::string& expected) {
    return "invalid type: " + describe(value) + ", expected " + expected;
}

std::string CommandArgReader::error(const std::string& key, const std::string& reason) const {
    return "invalid args `" + key + "` for command `" + command_ + "`: " + reason;
}

std::string CommandArgReader::missing(const std::string& key) const {
    // For key message of log_from_js: "invalid args `message` for command `log_from_js`: command
    // log_from_js missing required key message".
    return error(key, "command " + command_ + " missing required key " + key);
}

Result<const Json*> CommandArgReader::find(const std::string& key) const {
    if (std::holds_alternative<std::vector<unsigned char>>(args_)) {
        return std::unexpected(error(key, "command " + command_ + " expected a value for key " +
                                              key + " but the IPC call used a bytes payload"));
    }
    const Json& object = std::get<Json>(args_);
    // An array or null payload yields null, so required keys report missing rather than a type
    // error.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    // The pointer points into args_, which refers to the request's arguments, so it is only good
    // while the request lives.
    return &*it;
}

Result<std::string> CommandArgReader::text(const std::string& key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::unexpected(missing(key));
    if (!(*value)->is_string()) {
        return std::unexpected(error(key, json_type_mismatch(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

Result<std::optional<std::string>> CommandArgReader::optional_text(const std::string& key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    // JSON null counts as absent, so the page may send null or leave the key out.
    if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
    if (!(*value)->is_string()) {
        return std::unexpected(error(key, json_type_mismatch(**value, "a string")));
    }
    return std::optional<std::string>((*value)->get<std::string>());
}

Result<bool> CommandArgReader::boolean(const std::string& key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::unexpected(missing(key));
    if (!(*value)->is_boolean()) {
        return std::unexpected(error(key, json_type_mismatch(**value, "a boolean")));
    }
    return (*value)->get<bool>();
}

Result<std::optional<std::uint64_t>> CommandArgReader::optional_count(
    const std::string& key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr || (*value)->is_null()) return std::optional<std::uint64_t>();
    const Json& json = **value;
    // Unsigned is checked first because nlohmann also reports unsigned numbers as integers; the
    // signed branch below sees only values stored as signed.
    if (json.is_number_unsigned()) return std::optional<std::uint64_t>(json.get<std::uint64_t>());
    if (json.is_number_integer()) {
        if (json.get<std::int64_t>() >= 0) {
            return std::optional<std::uint64_t>(
                static_cast<std::uint64_t>(json.get<std::int64_t>()));
        }
        // -1 gives "invalid value: integer `-1`, expected usize"; 1.5 or a string falls through to
        // a type mismatch instead.
        return std::unexpected(error(key, "invalid value: " + describe(json) + ", expected usize"));
    }
    return std::unexpected(error(key, json_type_mismatch(json, "usize")));
}

}  // namespace ostrel
