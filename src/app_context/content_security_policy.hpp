#pragma once
// The page's content security policy.

#include <string>

namespace ostrel {

// The policy text: default-src, connect-src, style-src, font-src and
// script-src in that order, separated by "; ". The web-font hosts are the
// deployment's.
std::string content_security_policy(const std::string& font_stylesheet_host,
                                    const std::string& font_file_host);

}  // namespace ostrel
