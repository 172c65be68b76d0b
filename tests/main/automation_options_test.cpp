#include "main/automation_options.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

struct Case {
    std::vector<std::string> args;
    bool automation_build;
    std::optional<std::string> expected;
};

TEST(AutomationOptions, ServerBaseUrlOnlyForADriverInAnAutomationBuild) {
    const std::string app = "/usr/bin/ostrel";
    const std::vector<Case> cases = {
        {{app, "--automation", "--server-base-url=http://127.0.0.1:4321"},
         true,
         "http://127.0.0.1:4321"},
        {{app, "--server-base-url=https://staging.example/", "--automation"},
         true,
         "https://staging.example"},
        // Not honoured: a build without automation, or no --automation.
        {{app, "--automation", "--server-base-url=http://127.0.0.1:4321"}, false, std::nullopt},
        {{app, "--server-base-url=http://127.0.0.1:4321"}, true, std::nullopt},
        // Malformed: other schemes, no host, a path.
        {{app, "--automation", "--server-base-url=file:///etc"}, true, std::nullopt},
        {{app, "--automation", "--server-base-url=http://"}, true, std::nullopt},
        {{app, "--automation", "--server-base-url=http://127.0.0.1:4321/api"}, true, std::nullopt},
        {{app, "--automation", "--server-base-url", "http://127.0.0.1:4321"}, true, std::nullopt},
        {{app, "--automation"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(automation_server_base_url(c.args, c.automation_build), c.expected)
            << shown << (c.automation_build ? "(automation build)" : "(no automation)");
    }
}

}  // namespace
}  // namespace ostrel
