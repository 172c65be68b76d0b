/*
 * Tests the address check and launcher of the opener. check_openable_address must accept only
 * http, https and mailto addresses with something after the scheme. open_address must refuse any
 * other address before starting anything, and must pass an accepted address to the handler as one
 * argument, with no shell in between. Each fake handler is a shell script in a scratch folder that
 * records what it received.
 */
#include "shell/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "support/child_process.hpp"
#include "support/patience.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

TEST(Opener, OnlyWebAndMailAddresses) {
    // Scheme case does not matter, but an empty rest after the scheme, a space, a newline or a
    // leading dash is refused.
    const std::pair<std::string_view, bool> cases[] = {
        {"https://ostrel.app/account", true},
        {"http://127.0.0.1:8080/x?y=1", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:support@harrowmint.com", true},
        {"MailTo:a@b.c?subject=Hi", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"ostrel://localhost/index.html", false},
        {"/usr/bin/xterm", false},
        {"example.com", false},
        {"https:example.com", false},
        {"https://", false},
        {"mailto:", false},
        {"", false},
        {":https://x", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--help", false},
        {"-https://example.com", false},
    };
    for (const auto& [address, allowed] : cases) {
        auto status = check_openable_address(address);
        EXPECT_EQ(status.has_value(), allowed) << address;
        if (!allowed) {
            // Every refusal gives the same message with the address quoted in it.
            EXPECT_EQ(status.error(), "Not allowed to open " + std::string(address) +
                                          ": only http, https and mailto addresses can be opened");
        }
    }
}

TEST(Opener, StartsTheHandlerWithTheAddressAsOneArgument) {
    testing::TempDataHome scratch;
    const fs::path record = scratch.root() / "args.txt";
    const fs::path handler = scratch.root() / "fake-open";
    // The script writes the argument count and then the first argument, one per line, so a single
    // argument x yields "1\nx\n".
    testing::write_file(handler,
                        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record.string() + "'\n");
    ::chmod(handler.c_str(), 0755);

    // Shell syntax in the address stays text: no shell runs between.
    const std::string address = "https://example.com/?q=$(touch${IFS}pwned);x=`id`&y=1|cat";
    ASSERT_TRUE(open_address(address, handler.string()).has_value());
    // The handler runs apart from the call, so the test polls for up to 5 s until the record has
    // content.
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(record) && fs::file_size(record) > 0; },
                                    std::chrono::milliseconds(5000)));
    EXPECT_EQ(testing::read_file(record), "1\n" + address + "\n");
    // A file named pwned would exist here only if a shell had expanded the $(...) in the address.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(Opener, RefusedAddressStartsNothing) {
    testing::TempDataHome scratch;
    const fs::path record = scratch.root() / "ran";
    const fs::path handler = scratch.root() / "fake-open";
    testing::write_file(handler, "#!/bin/sh\ntouch '" + record.string() + "'\n");
    ::chmod(handler.c_str(), 0755);
    EXPECT_FALSE(open_address("file:///etc/passwd", handler.string()).has_value());
    // A handler that was started would have run by now.
    std::this_thread::sleep_for(testing::patient(std::chrono::milliseconds(300)));
    EXPECT_FALSE(fs::exists(record));
}

TEST(Opener, MissingHandlerIsAnError) {
    auto status = open_address("https://example.com", "/nonexistent/xdg-open");
    ASSERT_FALSE(status.has_value());
    // Only the prefix is checked, because the rest is the system's error text.
    EXPECT_TRUE(status.error().starts_with("Failed to open https://example.com: "));
}

}  // namespace
}  // namespace ostrel::shell
