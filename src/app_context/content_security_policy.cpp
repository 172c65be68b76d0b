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

}  // namespace ostrel
