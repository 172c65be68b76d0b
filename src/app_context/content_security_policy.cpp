/*
 * Builds the fixed policy text and splices a document's hash sources into its script-src
 * directive. The splice reads the policy as plain text split at semicolons, edits only the first
 * matching directive and leaves the rest untouched.
 */
#include "app_context/content_security_policy.hpp"

namespace ostrel {

std::string content_security_policy(const std::string& font_stylesheet_host,
                                    const std::string& font_file_host) {
    return "default-src 'self'; "
           "connect-src 'self' http://127.0.0.1:* https:; "
           "style-src 'self' 'unsafe-inline' " +
           font_stylesheet_host +
           "; "
           "font-src 'self' " +
           font_file_host +
           "; "
           "script-src 'self' 'unsafe-inline'";
}

std::string with_script_hashes(std::string_view policy, std::string_view hash_sources) {
    const std::string_view sources = hash_sources.empty() ? kEmptyScriptHashSource : hash_sources;
    constexpr std::string_view kDirective = "script-src";
    std::size_t start = 0;
    // Looping while start <= size still examines an empty policy or an empty last piece after a
    // trailing ';'; the loop ends once start passes the end.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        const auto first = directive.find_first_not_of(' ');
        // The name must be followed by a blank or the directive's end, so "script-src-elem" is not
        // taken for script-src.
        if (first != std::string_view::npos && directive.substr(first).starts_with(kDirective) &&
            (directive.size() == first + kDirective.size() ||
             directive[first + kDirective.size()] == ' ')) {
            const auto last = directive.find_last_not_of(' ');
            // Sources go after the directive's last non-blank character, keeping any blanks before
            // the ';': "script-src 'self' ; x" becomes "script-src 'self' S ; x", where S stands
            // for the sources.
            const std::size_t insert_at = start + last + 1;
            return std::string(policy.substr(0, insert_at)) + " " + std::string(sources) +
                   std::string(policy.substr(insert_at));
        }
        start = end + 1;
    }
    return std::string(policy);
}

}  // namespace ostrel
