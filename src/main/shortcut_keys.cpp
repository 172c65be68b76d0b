/*
 * Turns the text of a show/hide shortcut into a W3C key code and a set of modifier bits. A key
 * name is first upper-cased by the Unicode rules. It is then tried as one printable character,
 * then as F1 to F12, and last against a table of named keys. Modifier words are found anywhere in
 * the upper-cased text, and the two functions read a shortcut's parts independently of each other.
 */
#include "main/shortcut_keys.hpp"

#include <utility>

#include "main/app_handle.hpp"
#include "main/unicode_text.hpp"

namespace ostrel {
namespace {

// Only a one-byte name that has already been upper-cased reaches here, so letters are always A..Z.
// Any byte outside the cases below, such as '!', yields nothing.
std::optional<std::string> single_character_code(char c) {
    switch (c) {
        case ' ':
            return "Space";
        case '\'':
            return "Quote";
        case ',':
            return "Comma";
        case '-':
            return "Minus";
        case '.':
            return "Period";
        case '/':
            return "Slash";
        case ';':
            return "Semicolon";
        case '=':
            return "Equal";
        case '[':
            return "BracketLeft";
        case '\\':
            return "Backslash";
        case ']':
            return "BracketRight";
        case '`':
            return "Backquote";
        default:
            break;
    }
    // '7' becomes "Digit7".
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
    // 'Q' becomes "KeyQ".
    if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
    return std::nullopt;
}

// Left sides are compared with the upper-cased input, so each is upper case. Several spellings
// share one code: "return" and "enter" both give "Enter".
constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"UP", "ArrowUp"},       {"ARROWUP", "ArrowUp"},
    {"DOWN", "ArrowDown"},   {"ARROWDOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"},   {"ARROWLEFT", "ArrowLeft"},
    {"RIGHT", "ArrowRight"}, {"ARROWRIGHT", "ArrowRight"},
    {"ESC", "Escape"},       {"ESCAPE", "Escape"},
    {"TAB", "Tab"},          {"ENTER", "Enter"},
    {"RETURN", "Enter"},     {"SPACE", "Space"},
    {"DELETE", "Delete"},    {"BACKSPACE", "Backspace"},
};

// "F1" to "F12", written without leading zeros.
std::optional<std::string> function_key_code(const std::string& name) {
    // Comparing with each built name rejects "F01" and "F13", while "f5" upper-cases to "F5" and
    // matches at n = 5.
    for (int n = 1; n <= 12; ++n) {
        const std::string code = "F" + std::to_string(n);
        if (name == code) return code;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> key_code_for_name(std::string_view key) {
    const std::string name = to_upper_unicode(key);
    // A one-byte name is decided here alone. Longer names try the function keys first and the
    // table after them.
    if (name.size() == 1) return single_character_code(name[0]);
    if (auto code = function_key_code(name)) return code;
    for (const auto& [key_name, code] : kNamedKeys) {
        if (name == key_name) return std::string(code);
    }
    return std::nullopt;
}

unsigned modifiers_from_text(std::string_view modifiers) {
    const std::string text = to_upper_unicode(modifiers);
    const auto contains = [&text](std::string_view word) {
        // Plain substring search with no splitting into words, so any text containing "ALT" or
        // "WIN" anywhere sets that bit. For example, "Ctrl+Shift" sets Control and Shift.
        return text.find(word) != std::string::npos;
    };
    unsigned set = 0;
    if (contains("CTRL") || contains("CONTROL")) set |= static_cast<unsigned>(Modifier::Control);
    if (contains("SHIFT")) set |= static_cast<unsigned>(Modifier::Shift);
    if (contains("ALT")) set |= static_cast<unsigned>(Modifier::Alt);
    if (contains("META") || contains("SUPER") || contains("WIN")) {
        set |= static_cast<unsigned>(Modifier::Super);
    }
    return set;
}

}  // namespace ostrel
