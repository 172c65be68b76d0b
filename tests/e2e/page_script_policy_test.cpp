// What scripts in the page may do, in the real application: no script reads
// the clipboard by itself (the user's copy and paste keys still work in the
// page's text fields), and no inline script injected into the page runs.

#include "app_fixture.hpp"
#include "shell/test_environment.hpp"
#include "webdriver_client.hpp"
#include "x_source.hpp"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

class PageScripts : public DrivenAppTest {
protected:
    void SetUp() override {
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_page_start());
    }

    // A text field on top of the page.
    void add_field(const std::string& id) {
        ASSERT_OK(session_->execute(
            "const i = document.createElement('input'); i.id = arguments[0];"
            "i.style.cssText = 'position:fixed;left:20px;width:300px;z-index:2147483647;top:' +"
            " (120 + 40 * document.querySelectorAll(\"input[id^='e2e']\").length) + 'px';"
            "document.body.appendChild(i); return true;",
            Json::array({id})));
    }
    std::string field_value(const std::string& id) {
        auto value = session_->execute("return document.getElementById(arguments[0]).value;",
                                       Json::array({id}));
        return value && value->is_string() ? value->get<std::string>() : "<no answer>";
    }
    // Gives the window the keyboard and presses keys on the X keyboard.
    void keys(const std::string& keys) {
        tool({"xdotool", "windowactivate", "--sync", window_});
        tool({"xdotool", "key", "--clearmodifiers", keys});
    }
};

TEST_F(PageScripts, PageCannotReadTheClipboardByItself) {
    const std::string secret = "clipboard-secret-7431";
    auto owner = XSource::start(environment(), root_, "clipboard", secret);
    ASSERT_NE(owner, nullptr);
    auto attempts = session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const out = {};
        const field = document.createElement('textarea');
        document.body.appendChild(field);
        field.focus();
        out.execCommand = document.execCommand('paste');
        out.pasted = field.value;
        const read = navigator.clipboard ? navigator.clipboard.readText()
                                         : Promise.reject(new Error('no clipboard interface'));
        read.then((text) => { out.read = text; }, (e) => { out.refused = String(e); })
            .then(() => done(out));
    )JS");
    ASSERT_TRUE(attempts.has_value()) << attempts.error();
    EXPECT_EQ((*attempts)["execCommand"], false) << attempts->dump();
    EXPECT_EQ((*attempts)["pasted"], "") << attempts->dump();
    EXPECT_FALSE(attempts->contains("read")) << attempts->dump();
    EXPECT_TRUE(attempts->contains("refused")) << attempts->dump();
    // Nobody asked the clipboard's owner for the text.
    EXPECT_EQ(owner->output().find("data "), std::string::npos) << owner->output();
}

TEST_F(PageScripts, CopyAndPasteKeysWorkInTheTextFields) {
    ASSERT_NO_FATAL_FAILURE(find_window(30s));
    ASSERT_NO_FATAL_FAILURE(add_field("e2e-from"));
    ASSERT_NO_FATAL_FAILURE(add_field("e2e-to"));
    ASSERT_NO_FATAL_FAILURE(add_field("e2e-other"));

    // Within the page.
    ASSERT_OK(session_->type("//input[@id='e2e-from']", "typed in the page"));
    keys("ctrl+a");
    keys("ctrl+c");
    ASSERT_OK(session_->click("//input[@id='e2e-to']"));
    keys("ctrl+v");
    EXPECT_TRUE(wait_until([&] { return field_value("e2e-to") == "typed in the page"; }, 20s))
        << field_value("e2e-to");

    // From another program.
    auto owner = XSource::start(environment(), root_, "clipboard", "copied elsewhere");
    ASSERT_NE(owner, nullptr);
    ASSERT_OK(session_->click("//input[@id='e2e-other']"));
    keys("ctrl+v");
    EXPECT_TRUE(wait_until([&] { return field_value("e2e-other") == "copied elsewhere"; }, 20s))
        << field_value("e2e-other");
    EXPECT_NE(owner->output().find("data "), std::string::npos) << owner->output();
}

TEST_F(PageScripts, InjectedInlineScriptsDoNotRun) {
    // Each injection is blocked by the content security policy, which tells
    // the page with a violation event; the error event of the image fires
    // either way.
    auto outcome = session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__injected = [];
        const violations = [];
        let imageFailed = false;
        const finish = () => {
          if (violations.length >= 3 && imageFailed) done({ ran: window.__injected, violations });
        };
        document.addEventListener('securitypolicyviolation', (e) => {
          violations.push(e.effectiveDirective + ' ' + e.blockedURI);
          finish();
        });
        const holder = document.createElement('div');
        document.body.appendChild(holder);
        holder.innerHTML = '<img src="/missing-e2e.png" onerror="window.__injected.push(\'onerror\')">';
        holder.querySelector('img').addEventListener('error', () => { imageFailed = true; finish(); });
        const script = document.createElement('script');
        script.textContent = "window.__injected.push('script')";
        document.body.appendChild(script);
        const link = document.createElement('a');
        link.href = "javascript:window.__injected.push('javascript-url')";
        document.body.appendChild(link);
        link.click();
    )JS");
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ((*outcome)["ran"], Json::array()) << outcome->dump();
    for (const auto& violation : (*outcome)["violations"]) {
        EXPECT_TRUE(violation.get<std::string>().starts_with("script-src")) << outcome->dump();
    }
    // The page's own scripts still run: it talks to the shell.
    EXPECT_EQ(session_->invoke("is_pipeline_running"), ok(false));
}

}  // namespace
}  // namespace ostrel::testing
