#include "main/automation_options.hpp"

#include <algorithm>
#include <string_view>

namespace ostrel {

namespace {

bool honoured(const std::vector<std::string>& args, bool automation_build) {
    return automation_build && std::find(args.begin(), args.end(), "--automation") != args.end();
}

}  // namespace

std::optional<std::string> automation_server_base_url(const std::vector<std::string>& args,
                                                      bool automation_build) {
    if (!honoured(args, automation_build)) return std::nullopt;
    constexpr std::string_view kOption = "--server-base-url=";
    for (const auto& arg : args) {
        if (!arg.starts_with(kOption)) continue;
        std::string url = arg.substr(kOption.size());
        while (url.ends_with('/')) url.pop_back();
        const auto scheme_end = url.find("://");
        const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
        const bool has_host = scheme_end != std::string::npos && url.size() > scheme_end + 3;
        if ((scheme == "http" || scheme == "https") && has_host &&
            url.find('/', scheme_end + 3) == std::string::npos) {
            return url;
        }
    }
    return std::nullopt;
}

bool automation_allows_other_pages(const std::vector<std::string>& args, bool automation_build) {
    return honoured(args, automation_build) &&
           std::find(args.begin(), args.end(), "--allow-other-pages") != args.end();
}

}  // namespace ostrel
