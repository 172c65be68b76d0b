#pragma once
// The page's content security policy.

#include <string>
#include <string_view>

namespace ostrel {

// The policy text: default-src, connect-src, style-src, font-src and
// script-src in that order, separated by "; ". The web-font hosts are the
// deployment's.
std::string content_security_policy(const std::string& font_stylesheet_host,
                                    const std::string& font_file_host);

// The hash source of a script with no text: it lets nothing run.
inline constexpr std::string_view kEmptyScriptHashSource =
    "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

// The policy of one document: its script-src directive also names the
// document's own inline scripts by their hash sources. A hash source makes
// the web view ignore 'unsafe-inline', so only those scripts run inline: no
// injected script element, event handler attribute or javascript: address.
// A document without inline scripts gets kEmptyScriptHashSource for the same
// effect. A policy without script-src is returned as it is.
std::string with_script_hashes(std::string_view policy, std::string_view hash_sources);

}  // namespace ostrel
