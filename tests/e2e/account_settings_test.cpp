// Two accounts on one computer in the real application: the own AI key and
// the session context one account keeps are never shown to the next account
// that signs in, and are there again when the first account comes back.

#include <filesystem>

#include "live_session.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKeyField = "//input[@placeholder='sk-…']";
constexpr const char* kContextField =
    "//input[@placeholder='Session context: Java, Spring Boot, microservices... (optional)']";
constexpr const char* kDanaKey = "sk-good-dana-0001";
constexpr const char* kDanaContext = "Dana's private interview notes";

class AccountSettings : public LiveSessionTest {
protected:
    // The value of the first input an XPath finds ("<none>" without one).
    std::string value_of(const std::string& xpath) {
        auto value = session_->execute(
            "const e = document.evaluate(arguments[0], document, null, "
            "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
            "return e ? e.value : '<none>';",
            Json::array({xpath}));
        return value && value->is_string() ? value->get<std::string>() : "<error>";
    }

    // "On" or "Off" beside the own-key switch, once the panel has loaded.
    std::string own_key_switch() {
        auto text = session_->execute(
            "const box = document.querySelector('input[type=checkbox]');"
            "return box ? (box.checked ? 'On' : 'Off') : '<none>';");
        return text && text->is_string() ? text->get<std::string>() : "<error>";
    }

    Json auth_json() { return Json::parse(read_file(app_dir_ / "auth.json"), nullptr, false); }
};

TEST_F(AccountSettings, TheNextAccountNeverSeesThePreviousAccountsOwnKeyOrSessionContext) {
    ASSERT_OK(ai_server_->control(
        "POST", "accounts",
        {{"email", "bea@example.com"}, {"password", "bea-pass-2"}, {"display_name", "Bea Lund"}}));
    ASSERT_NO_FATAL_FAILURE(open_main_screen("cloud"));

    // Dana keeps her own key, switched on, and a session context.
    ASSERT_OK(session_->type(kContextField, kDanaContext));
    open_tab("settings");
    ASSERT_TRUE(wait_until([&] { return value_of(kKeyField) != "<none>"; }, 10s)) << page_text();
    ASSERT_OK(session_->type(kKeyField, kDanaKey));
    // The switch is a small check box beside its label.
    ASSERT_OK(
        session_->execute("document.querySelector('input[type=checkbox]').click(); return true;"));
    ASSERT_TRUE(
        wait_until([&] { return auth_json().dump().find(kDanaKey) != std::string::npos; }, 10s))
        << auth_json();

    // Bea signs in on the same computer: nothing of Dana's.
    ASSERT_NO_FATAL_FAILURE(switch_account("bea@example.com", "bea-pass-2"));
    ASSERT_TRUE(wait_for_text("Bea Lund", 10s)) << page_text();
    EXPECT_EQ(value_of(kContextField), "");
    open_tab("settings");
    ASSERT_TRUE(wait_until([&] { return value_of(kKeyField) != "<none>"; }, 10s)) << page_text();
    // The panel loads the record on showing: nothing comes for Bea.
    EXPECT_FALSE(
        wait_until([&] { return value_of(kKeyField) != "" || own_key_switch() != "Off"; }, 3s))
        << value_of(kKeyField) << " " << own_key_switch();
    const std::string page = page_text();
    EXPECT_EQ(page.find(kDanaKey), std::string::npos) << page;
    EXPECT_EQ(page.find(kDanaContext), std::string::npos) << page;

    // Dana comes back: her key and her context are there again.
    ASSERT_NO_FATAL_FAILURE(switch_account("dana@example.com", "ostrel-pass-1"));
    ASSERT_TRUE(wait_for_text("Dana Reyes", 10s)) << page_text();
    EXPECT_TRUE(wait_until([&] { return value_of(kContextField) == kDanaContext; }, 10s))
        << value_of(kContextField);
    open_tab("settings");
    EXPECT_TRUE(wait_until([&] { return value_of(kKeyField) == kDanaKey; }, 10s))
        << value_of(kKeyField);
    EXPECT_EQ(own_key_switch(), "On");
}

}  // namespace
}  // namespace ostrel::testing
