/*
 * Reads the test driver's start-up options from the argument list. Every option is ignored unless
 * the build allows automation and "--automation" is one of the arguments. For the URL options, the
 * first argument with the option's prefix whose value passes that option's check wins, and
 * rejected values are skipped. Both URL checks rest on path_start, which accepts only http or
 * https with a non-empty host.
 */
#include "main/automation_options.hpp"

#include <algorithm>
#include <string_view>

namespace ostrel {
namespace {

bool honoured(const std::vector<std::string>& args, bool automation_build) {
    // "--automation" must match a whole argument; "--automation=1" does not count.
    return automation_build && std::find(args.begin(), args.end(), "--automation") != args.end();
}

// The first "<option>=" argument that make turns into a value, when the
// options are honoured.
template <typename Make>
std::optional<std::string> honoured_value(const std::vector<std::string>& args,
                                          bool automation_build, std::string_view option,
                                          Make make) {
    if (!honoured(args, automation_build)) return std::nullopt;
    for (const auto& arg : args) {
        if (!arg.starts_with(option)) continue;
        if (auto value = make(arg.substr(option.size()))) return value;
    }
    return std::nullopt;
}

// An http or https address with a host; the position where its path begins
// (the text's size when it has none).
std::optional<std::size_t> path_start(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::size_t host = scheme_end + 3;
    const std::size_t path = std::min(url.find('/', host), url.size());
    if (path == host) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> automation_server_base_url(const std::vector<std::string>& args,
                                                      bool automation_build) {
    return honoured_value(args, automation_build,
                          "--server-base-url=", [](std::string url) -> std::optional<std::string> {
                              while (url.ends_with('/')) url.pop_back();
                              const auto path = path_start(url);
                              if (!path || *path != url.size()) return std::nullopt;
                              return url;
                          });
}

std::optional<std::string> automation_model_base_url(const std::vector<std::string>& args,
                                                     bool automation_build) {
    return honoured_value(args, automation_build,
                          "--model-base-url=", [](std::string url) -> std::optional<std::string> {
                              if (!path_start(url) || url.find_first_of("?#") != std::string::npos)
                                  return std::nullopt;
                              while (url.ends_with('/')) url.pop_back();
                              return url + "/";
                          });
}

bool automation_allows_other_pages(const std::vector<std::string>& args, bool automation_build) {
    return honoured(args, automation_build) &&
           std::find(args.begin(), args.end(), "--allow-other-pages") != args.end();
}

}  // namespace ostrel
