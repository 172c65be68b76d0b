// The real page in the real application: first-time set-up, microphone access
// from a private PulseAudio daemon, sign-in through the native relay to the AI
// server stand-in, the main screen, the restore at the next start and the
// sign-out, driven through WebKitWebDriver.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app_fixture.hpp"
#include "shell/test_environment.hpp"
#include "support/pulse_daemon.hpp"
#include "support/temp_data_home.hpp"
#include "webdriver_client.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kEmail = "dana@example.com";
constexpr const char* kPassword = "ostrel-pass-1";
constexpr const char* kDisplayName = "Dana Reyes";

// True when another X client can take the key combination (nobody holds it).
bool combination_is_free(const std::string& display_name, unsigned int modifiers, KeySym key) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    static bool refused = false;
    refused = false;
    XErrorHandler previous = XSetErrorHandler(+[](Display*, XErrorEvent* event) {
        if (event->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(display, XKeysymToKeycode(display, key), modifiers, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return !refused;
}

class PageJourney : public DrivenAppTest {
protected:
    // Modules of the private PulseAudio daemon: a sink for the call and,
    // unless a test wants no recording device at all, a microphone source.
    virtual std::vector<std::string> pulse_modules() { return call_and_microphone_modules(); }

    void SetUp() override {
        OSTREL_PULSE_REQUIRE_PROGRAMS("pulseaudio", "pactl");
        start_pulse(pulse_modules());
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    }

    // The shortcut set-up: a click on the capture box, Ctrl+Shift+K pressed
    // on the real keyboard, the green confirmation, Continue.
    void set_up_shortcut() {
        ASSERT_TRUE(wait_for_text("Set your keyboard shortcut", 30s)) << page_text();
        EXPECT_TRUE(page_text().find("You must set a shortcut before continuing.") !=
                    std::string::npos);
        ASSERT_TRUE(combination_is_free(server_->display(), ControlMask | ShiftMask, XK_k));
        ASSERT_OK(session_->click(text_xpath("Click here to set your shortcut")));
        ASSERT_TRUE(wait_for_text("Press any key combination...", 10s)) << page_text();
        auto window = wait_for_window(10s);
        ASSERT_TRUE(window.has_value());
        tool({"xdotool", "windowactivate", "--sync", std::to_string(*window)});
        tool({"xdotool", "key", "ctrl+shift+k"});
        ASSERT_TRUE(wait_for_text("✓ Shortcut registered successfully! Press Ctrl+Shift + K", 20s))
            << page_text();
        // Registered natively: the application holds the combination now.
        EXPECT_FALSE(combination_is_free(server_->display(), ControlMask | ShiftMask, XK_k));
        ASSERT_OK(session_->click(button_xpath("Continue →")));
    }

    // The microphone screen: Allow Microphone, and the screen goes.
    void grant_microphone() {
        ASSERT_TRUE(wait_for_text("Microphone access required", 20s)) << page_text();
        EXPECT_EQ(permission_state(), "prompt");
        ASSERT_OK(session_->click(button_xpath("Allow Microphone")));
        ASSERT_TRUE(wait_until(
            [&] { return page_text().find("Microphone access") == std::string::npos; }, 20s))
            << page_text();
        EXPECT_EQ(permission_state(), "granted");
    }

    void sign_in() {
        ASSERT_TRUE(wait_for_text("Welcome back", 20s)) << page_text();
        ASSERT_OK(session_->type("//input[@placeholder!='Enter your password']", kEmail));
        ASSERT_OK(session_->type("//input[@placeholder='Enter your password']", kPassword));
        ASSERT_OK(session_->click(button_xpath("Sign In")));
        ASSERT_TRUE(wait_for_main_screen()) << page_text();
    }

    bool wait_for_main_screen() {
        return wait_until(
            [&] {
                const std::string text = page_text();
                return text.find(kDisplayName) != std::string::npos &&
                       text.find("Ostrel uses AI to generate answers.") != std::string::npos;
            },
            30s, 100ms);
    }

    std::string permission_state() {
        auto state = session_->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            navigator.permissions.query({name: 'microphone'}).then(s => done(s.state), e => done(String(e)));
        )JS");
        return state && state->is_string() ? state->get<std::string>() : "<failed>";
    }

    Json auth_json() { return Json::parse(read_file(app_dir_ / "auth.json"), nullptr, false); }

    // The theme, stored the way the page keeps it, in force after a reload.
    void use_theme(const std::string& theme) {
        ASSERT_OK(
            session_->execute("localStorage.setItem('ostrel_theme', arguments[0]);"
                              "location.reload(); return true;",
                              Json::array({theme})));
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    }
};

TEST_F(PageJourney, FreshProfileSetsUpGrantsTheMicrophoneAndSignsInThroughTheRelay) {
    ASSERT_NO_FATAL_FAILURE(set_up_shortcut());
    ASSERT_NO_FATAL_FAILURE(grant_microphone());
    EXPECT_EQ(session_->execute("return localStorage.getItem('ostrel_mic_granted');"),
              Json("true"));

    // The microphone is the daemon's own source, live.
    auto track = session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        navigator.mediaDevices.getUserMedia({audio: true}).then(stream => {
          const t = stream.getAudioTracks()[0];
          const facts = [t.readyState, t.label];
          stream.getTracks().forEach(x => x.stop());
          done(facts);
        }, e => done(String(e)));
    )JS");
    ASSERT_TRUE(track.has_value()) << track.error();
    EXPECT_EQ(*track, Json::array({"live", "Test-Microphone"}));
    // And it carries the sound: a tone played into the call's sink reaches
    // the page through that source.
    const fs::path tone = root_ / "tone.wav";
    ASSERT_EQ(ostrel::test::run_program({"sox", "-n", "-r", "48000", "-c", "1", tone.string(),
                                         "synth", "8", "sine", "440"}),
              0);
    auto player = pulse_->start_background({"paplay", "--device=calls", tone.string()});
    ASSERT_TRUE(player.has_value()) << player.error();
    auto peak = session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        navigator.mediaDevices.getUserMedia({audio: true}).then(async stream => {
          const context = new AudioContext();
          await context.resume();
          const analyser = context.createAnalyser();
          context.createMediaStreamSource(stream).connect(analyser);
          const samples = new Float32Array(analyser.fftSize);
          let peak = 0;
          for (const end = Date.now() + 6000; Date.now() < end && peak < 0.2;) {
            await new Promise(r => setTimeout(r, 50));
            analyser.getFloatTimeDomainData(samples);
            for (const v of samples) peak = Math.max(peak, Math.abs(v));
          }
          stream.getTracks().forEach(t => t.stop());
          await context.close();
          done(peak);
        }, e => done(String(e)));
    )JS");
    ASSERT_TRUE(peak.has_value()) << peak.error();
    ASSERT_TRUE(peak->is_number()) << peak->dump();
    EXPECT_GE(peak->get<double>(), 0.2);
    player->reset();

    ASSERT_TRUE(wait_for_text("Welcome back", 20s)) << page_text();
    use_theme("light");
    ASSERT_TRUE(wait_for_text("Welcome back", 20s));
    save_screenshot("sign-in-light");
    use_theme("dark");
    ASSERT_TRUE(wait_for_text("Welcome back", 20s));
    save_screenshot("sign-in-dark");

    (void)ai_server_->control("DELETE", "requests");
    ASSERT_NO_FATAL_FAILURE(sign_in());

    // The sign-in went through the relay: signed with the native key.
    const Json logins = ai_server_->requests_to("POST", "/auth/login");
    ASSERT_EQ(logins.size(), 1u) << ai_server_->requests().dump(1);
    EXPECT_EQ(logins[0]["signature"], "native");
    EXPECT_EQ(logins[0]["headers"]["user-agent"], "Ostrel/1.0");
    EXPECT_EQ(logins[0]["json"], (Json{{"email", kEmail}, {"password", kPassword}}));
    EXPECT_FALSE(logins[0]["headers"].contains("authorization"));
    // Later requests carry the bearer token of the sign-in, also signed natively.
    const std::string token =
        session_->execute("return sessionStorage.getItem('_t');")->get<std::string>();
    EXPECT_EQ(token.rfind("access-", 0), 0u);
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& r : ai_server_->requests()) {
                if (r["headers"].value("authorization", "") == "Bearer " + token) return true;
            }
            return false;
        },
        20s))
        << ai_server_->requests().dump(1);
    for (const auto& r : ai_server_->requests()) {
        EXPECT_EQ(r["signature"], "native") << r.dump();
    }
    EXPECT_TRUE(auth_json().value("refresh_token", "").starts_with("refresh-")) << auth_json();

    save_screenshot("main-dark");
    // Without the session's tokens the page restores the sign-in from
    // auth.json, so the header names the account again.
    ASSERT_OK(session_->execute("sessionStorage.clear(); return true;"));
    use_theme("light");
    ASSERT_TRUE(wait_for_main_screen()) << page_text();
    save_screenshot("main-light");
}

TEST_F(PageJourney, SecondStartRestoresFromAuthJsonAndSignOutForgetsTheToken) {
    ASSERT_NO_FATAL_FAILURE(set_up_shortcut());
    ASSERT_NO_FATAL_FAILURE(grant_microphone());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::string first_refresh = auth_json().value("refresh_token", "");
    ASSERT_FALSE(first_refresh.empty());
    ASSERT_NO_FATAL_FAILURE(
        wait_for_local_storage_on_disk({"ostrel_shortcuts", "ostrel_mic_granted"}));
    ASSERT_NO_FATAL_FAILURE(close_app());

    (void)ai_server_->control("DELETE", "requests");
    ASSERT_NO_FATAL_FAILURE(start_app());
    // Every screen the page shows until the main one: never the set-up or
    // the microphone screen.
    std::set<std::string> seen;
    const bool main = wait_until(
        [&] {
            const std::string text = page_text();
            for (const char* title : {"Set your keyboard shortcut", "Microphone access required",
                                      "Welcome back", "Restoring session..."}) {
                if (text.find(title) != std::string::npos) seen.insert(title);
            }
            return text.find(kDisplayName) != std::string::npos;
        },
        60s, 50ms);
    ASSERT_TRUE(main) << page_text();
    EXPECT_EQ(seen.count("Set your keyboard shortcut"), 0u);
    EXPECT_EQ(seen.count("Microphone access required"), 0u);
    EXPECT_EQ(seen.count("Welcome back"), 0u);

    const Json refreshes = ai_server_->requests_to("POST", "/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1u) << ai_server_->requests().dump(1);
    EXPECT_EQ(refreshes[0]["json"], (Json{{"refresh_token", first_refresh}}));
    EXPECT_EQ(refreshes[0]["signature"], "native");
    EXPECT_EQ(ai_server_->requests_to("GET", "/auth/me").size(), 1u);
    // The rotated token is the one kept now.
    const std::string second_refresh = auth_json().value("refresh_token", "");
    EXPECT_TRUE(second_refresh.starts_with("refresh-") && second_refresh != first_refresh)
        << auth_json();

    // Sign out from the Settings tab.
    ASSERT_OK(session_->click("//*[@data-demo='demo-tab-settings']"));
    ASSERT_TRUE(
        wait_until([&] { return session_->find(button_xpath("Sign Out")).has_value(); }, 10s))
        << page_text();
    ASSERT_OK(session_->click(button_xpath("Sign Out")));
    ASSERT_TRUE(wait_for_text("Welcome back", 20s)) << page_text();
    EXPECT_TRUE(wait_until([&] { return !auth_json().contains("refresh_token"); }, 10s))
        << auth_json();
    const Json logouts = ai_server_->requests_to("POST", "/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0]["json"], (Json{{"refresh_token", second_refresh}}));
    EXPECT_EQ(
        session_->execute("return [sessionStorage.getItem('_t'), sessionStorage.getItem('_rt')];"),
        Json::array({nullptr, nullptr}));
}

TEST_F(PageJourney, AGrantTheShellNoLongerKnowsShowsTheMicrophoneScreenAgain) {
    ASSERT_NO_FATAL_FAILURE(set_up_shortcut());
    ASSERT_NO_FATAL_FAILURE(grant_microphone());
    ASSERT_TRUE(wait_for_text("Welcome back", 20s)) << page_text();
    ASSERT_NO_FATAL_FAILURE(
        wait_for_local_storage_on_disk({"ostrel_shortcuts", "ostrel_mic_granted"}));
    ASSERT_NO_FATAL_FAILURE(close_app());
    // The page still has its note of the grant; the shell's record is gone.
    ASSERT_TRUE(fs::remove(app_dir_ / "webview" / "microphone-granted"));

    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    ASSERT_TRUE(wait_for_text("Microphone access required", 30s)) << page_text();
    EXPECT_EQ(page_text().find("Set your keyboard shortcut"), std::string::npos);
    EXPECT_EQ(session_->execute("return localStorage.getItem('ostrel_mic_granted');"),
              Json(nullptr));
    EXPECT_EQ(permission_state(), "prompt");
    // Allowing it again records it again.
    ASSERT_OK(session_->click(button_xpath("Allow Microphone")));
    ASSERT_TRUE(wait_for_text("Welcome back", 20s)) << page_text();
    EXPECT_TRUE(fs::exists(app_dir_ / "webview" / "microphone-granted"));
}

// auth.json left empty (a disk that filled up, a hand edit): the page finds no
// stored sign-in, the user signs in, and the sign-in is kept from then on.
class PageWithEmptyAuthJson : public PageJourney {
protected:
    void before_first_start() override {
        write_file(app_dir_ / "auth.json", "");
        record_exit_code_ = true;
    }
};

TEST_F(PageWithEmptyAuthJson, SignInWorksTheTokenIsKeptAndTheCloseIsClean) {
    ASSERT_NO_FATAL_FAILURE(set_up_shortcut());
    ASSERT_NO_FATAL_FAILURE(grant_microphone());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const auto token_kept = [&] {
        const Json stored = auth_json();
        return stored.is_object() && stored.value("refresh_token", "").starts_with("refresh-");
    };
    EXPECT_TRUE(wait_until(token_kept, 10s)) << read_file(app_dir_ / "auth.json");
    EXPECT_EQ(count(log_messages(), "The store " + (app_dir_ / "auth.json").string() +
                                        " is not a JSON object; it starts empty and its next "
                                        "save replaces it"),
              1);

    // The page's close button; the application's last work (the store's
    // exit save) is done once its exit code is there.
    (void)session_->invoke("plugin:window|close", {{"label", "overlay"}});
    EXPECT_EQ(app_exit_code(30s), 0);
    EXPECT_FALSE(fs::exists(app_dir_ / "logs" / "CRASH.txt"));
    for (const auto& message : log_messages())
        EXPECT_FALSE(message.starts_with("CRASH")) << message;
    EXPECT_TRUE(token_kept()) << read_file(app_dir_ / "auth.json");
}

// What stands where auth.json belongs.
struct UnusableAuthJson {
    const char* name;
    // A FIFO (anyone who can write the data folder can make one), else a file
    // whose value under "deep" is nested this many arrays deep.
    bool fifo;
    std::size_t depth;
};

void PrintTo(const UnusableAuthJson& c, std::ostream* out) {
    *out << c.name;
}

// auth.json that cannot be used: the store is refused or set aside with a
// line in the log, and the page starts, works and signs in without it. A FIFO
// is left alone; a file set aside is replaced by the next save, which keeps
// the sign-in.
class PageWithAnUnusableAuthJson : public PageJourney,
                                   public ::testing::WithParamInterface<UnusableAuthJson> {
protected:
    void before_first_start() override {
        const fs::path file = app_dir_ / "auth.json";
        fs::create_directories(app_dir_);
        if (GetParam().fifo) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            const std::size_t depth = GetParam().depth;
            write_file(file, "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') +
                                 ",\"k\":1}");
        }
        record_exit_code_ = true;
    }
};

TEST_P(PageWithAnUnusableAuthJson, TheStoreIsRefusedAndThePageStartsAndSignsIn) {
    ASSERT_NO_FATAL_FAILURE(set_up_shortcut());
    ASSERT_NO_FATAL_FAILURE(grant_microphone());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const fs::path file = app_dir_ / "auth.json";
    if (GetParam().fifo) {
        EXPECT_TRUE(wait_for_log(
            "Cannot read the store " + file.string() + ": it is not a regular file", 10s));
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    } else {
        EXPECT_EQ(count(log_messages(), "The store " + file.string() +
                                            " nests a value more than 100 levels deep; it starts "
                                            "empty and its next save replaces it"),
                  1);
        // Read only once replaced: the nested file would overflow this
        // process's stack too.
        const auto token_kept = [&] {
            const std::string text = read_file(file);
            if (text.find("\"deep\"") != std::string::npos) return false;
            const Json stored = Json::parse(text, nullptr, false);
            return stored.is_object() && stored.value("refresh_token", "").starts_with("refresh-");
        };
        EXPECT_TRUE(wait_until(token_kept, 10s)) << read_file(file).substr(0, 200);
    }

    (void)session_->invoke("plugin:window|close", {{"label", "overlay"}});
    EXPECT_EQ(app_exit_code(30s), 0);
    EXPECT_FALSE(fs::exists(app_dir_ / "logs" / "CRASH.txt"));
    for (const auto& message : log_messages())
        EXPECT_FALSE(message.starts_with("CRASH")) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PageWithAnUnusableAuthJson,
    ::testing::Values(UnusableAuthJson{"AFifo", true, 0},
                      UnusableAuthJson{"AFileNested50000Deep", false, 50'000},
                      UnusableAuthJson{"AFileNestedAMillionDeep", false, 1'000'000}),
    [](const ::testing::TestParamInfo<UnusableAuthJson>& store) { return store.param.name; });

class PageWithoutMicrophone : public PageJourney {
protected:
    std::vector<std::string> pulse_modules() override {
        return {"module-null-sink sink_name=calls"};
    }
};

TEST_F(PageWithoutMicrophone, TheMicrophoneScreenSaysDeniedAndTryAgainStaysThere) {
    ASSERT_NO_FATAL_FAILURE(set_up_shortcut());
    ASSERT_TRUE(wait_for_text("Microphone access required", 20s)) << page_text();
    ASSERT_OK(session_->click(button_xpath("Allow Microphone")));
    ASSERT_TRUE(wait_for_text("Microphone access denied", 20s)) << page_text();
    ASSERT_OK(session_->click(button_xpath("Try Again")));
    ASSERT_TRUE(wait_for_text("Microphone access denied", 20s)) << page_text();
    EXPECT_EQ(session_->execute("return localStorage.getItem('ostrel_mic_granted');"),
              Json(nullptr));
}

}  // namespace
}  // namespace ostrel::testing
