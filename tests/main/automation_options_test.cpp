/*
 * Checks the three parsers of automation options against tables of argument vectors. Each parser
 * is given the full argument list, with the program path first, and a flag saying whether the
 * build has automation. It returns a value only when that flag is set and "--automation" appears
 * anywhere in the list. Every case prints its arguments and build kind on failure, so a failing
 * row can be identified in the table.
 */
#include "main/automation_options.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace ostrel {
namespace {

// One table row: the argument vector, the build flag, and the expected result, where nullopt means
// the option is not honoured.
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
        // Joins the arguments with spaces for the failure message.
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(automation_server_base_url(c.args, c.automation_build), c.expected)
            << shown << (c.automation_build ? "(automation build)" : "(no automation)");
    }
}

TEST(AutomationOptions, ModelBaseUrlOnlyForADriverInAnAutomationBuild) {
    const std::string app = "/usr/bin/ostrel";
    const std::vector<Case> cases = {
        // The file name is appended: the address ends in exactly one slash.
        {{app, "--automation", "--model-base-url=http://127.0.0.1:4321"},
         true,
         "http://127.0.0.1:4321/"},
        {{app, "--model-base-url=https://models.example/whisper/resolve//", "--automation"},
         true,
         "https://models.example/whisper/resolve/"},
        {{app, "--automation", "--model-base-url=http://127.0.0.1:4321/m/"},
         true,
         "http://127.0.0.1:4321/m/"},
        // The first well-formed one counts.
        {{app, "--automation", "--model-base-url=ftp://a/", "--model-base-url=http://b/"},
         true,
         "http://b/"},
        // Not honoured: a build without automation, or no --automation.
        {{app, "--automation", "--model-base-url=http://127.0.0.1:4321/"}, false, std::nullopt},
        {{app, "--model-base-url=http://127.0.0.1:4321/"}, true, std::nullopt},
        // Malformed: other schemes, no host, a query or fragment, no value.
        {{app, "--automation", "--model-base-url=file:///models/"}, true, std::nullopt},
        {{app, "--automation", "--model-base-url=http:///models/"}, true, std::nullopt},
        {{app, "--automation", "--model-base-url=http://"}, true, std::nullopt},
        {{app, "--automation", "--model-base-url=127.0.0.1:4321/"}, true, std::nullopt},
        {{app, "--automation", "--model-base-url=http://h/get?file="}, true, std::nullopt},
        {{app, "--automation", "--model-base-url=http://h/m#"}, true, std::nullopt},
        {{app, "--automation", "--model-base-url", "http://127.0.0.1:4321/"}, true, std::nullopt},
        {{app, "--automation", "--server-base-url=http://127.0.0.1:4321"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(automation_model_base_url(c.args, c.automation_build), c.expected)
            << shown << (c.automation_build ? "(automation build)" : "(no automation)");
    }
}

TEST(AutomationOptions, OtherPagesOnlyForADriverInAnAutomationBuild) {
    const std::string app = "/usr/bin/ostrel";
    // Each tuple holds the arguments, the build flag and the expected answer. Only the bare
    // "--allow-other-pages" flag counts, so "=yes" is refused.
    const std::tuple<std::vector<std::string>, bool, bool> cases[] = {
        {{app, "--automation", "--allow-other-pages"}, true, true},
        {{app, "--allow-other-pages", "--automation"}, true, true},
        {{app, "--automation", "--allow-other-pages"}, false, false},
        {{app, "--allow-other-pages"}, true, false},
        {{app, "--automation"}, true, false},
        {{app, "--automation", "--allow-other-pages=yes"}, true, false},
    };
    for (const auto& [args, automation_build, expected] : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(automation_allows_other_pages(args, automation_build), expected)
            << shown << (automation_build ? "(automation build)" : "(no automation)");
    }
}

}  // namespace
}  // namespace ostrel
