// The page's bridge to the native side, driven through WebKitWebDriver in the
// real application.

#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app_context/asset_table.hpp"
#include "app_fixture.hpp"
#include "shell/test_environment.hpp"
#include "support/temp_data_home.hpp"
#include "webdriver_client.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every test here starts with the page's bridge in place, so a test body can call invoke at once.
class Bridge : public DrivenAppTest {
protected:
    void SetUp() override {
        DrivenAppTest::SetUp();
        // When the base set-up skipped or failed the test, waiting for the bridge would only wait
        // on an application that may not be running, so SetUp stops here.
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        // A fatal failure inside wait_for_bridge ends SetUp, and gtest then does not run the test
        // body.
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    }
};

// The log path answer must be app_dir_/logs/ostrel.log, and a message sent through log_from_js
// must reach that log with the "[JS] " prefix.
TEST_F(Bridge, ProgramCommandsRoundTrip) {
    const fs::path log_path = app_dir_ / "logs" / "ostrel.log";
    EXPECT_EQ(session_->invoke("get_log_path"), ok(log_path.string()));
    EXPECT_EQ(session_->invoke("log_from_js", {{"message", "e2e hello"}}), ok(nullptr));
    EXPECT_TRUE(wait_for_log("[JS] e2e hello", 10s));
    auto recent = session_->invoke("get_recent_logs", {{"lines", 1}});
    ASSERT_TRUE(recent.contains("ok")) << recent.dump();
    // The newest line of the log when asked: ours, or one the page logged on
    // its own time after it (its connection check).
    const std::string newest = recent["ok"].get<std::string>();
    const auto messages = log_messages();
    const auto ours = std::find(messages.begin(), messages.end(), "[JS] e2e hello");
    ASSERT_NE(ours, messages.end());
    // Each log line starts with a 22-character stamp that opens with '['; substr(22) strips it, so
    // a stamp followed by "[JS] e2e hello" leaves just "[JS] e2e hello".
    ASSERT_GE(newest.size(), 22u) << recent.dump();
    EXPECT_EQ(newest.front(), '[') << recent.dump();
    // The search starts at our own message, not at the log's start, so only our line or one logged
    // after it can count as the newest.
    EXPECT_NE(std::find(ours, messages.end(), newest.substr(22)), messages.end()) << recent.dump();
    // The dispatcher's argument errors reach the page unchanged.
    EXPECT_EQ(session_->invoke("log_from_js", Json::object()),
              error("invalid args `message` for command `log_from_js`: command log_from_js "
                    "missing required key message"));
}

// A Uint8Array travels as a raw bytes payload, not as a keyed object, so the dispatcher names the
// payload kind instead of reporting a missing key.
TEST_F(Bridge, RawBytesArgumentsReachTheDispatcherAsBytes) {
    // The last script argument is WebDriver's completion callback; both resolve and reject go to
    // done, in the same ok/error shape that invoke answers in, so the script always completes.
    auto answer = session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__OSTREL__.invoke('log_from_js', new Uint8Array([104, 105]))
          .then(v => done({ok: v}), e => done({error: e}));
    )JS");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, error("invalid args `message` for command `log_from_js`: command "
                             "log_from_js expected a value for key message but the IPC call used "
                             "a bytes payload"));
}

// "brew" is no HTTP method, so the worker refuses the request and only its error travels back to
// the page.
TEST_F(Bridge, AnswersFromWorkerThreadsReachThePage) {
    // The relay commands run on the worker pool; this one is refused there
    // before anything is sent.
    EXPECT_EQ(session_->invoke("api_request", {{"method", "brew"}, {"path", "/health"}}),
              error("Unsupported method: brew"));
}

TEST_F(Bridge, UnknownCommandsAreNotFound) {
    // Lookup is exact: a different case, a trailing space or an empty name all miss get_log_path.
    // The name is put into the text as it is, so the empty name gives two spaces.
    for (std::string name : {"no_such_command", "Get_Log_Path", "get_log_path ", ""}) {
        EXPECT_EQ(session_->invoke(name), error("Command " + name + " not found")) << name;
    }
}

TEST_F(Bridge, ShellCommandsOutsideTheAllowedSetAreRefused) {
    // Each call passes a rid, so the refusal cannot come from a missing argument; it comes from
    // the command's name alone.
    for (std::string name : {"plugin:store|clear", "plugin:global-shortcut|unregister_all",
                             "plugin:window|set_size", "plugin:nothing|here"}) {
        EXPECT_EQ(session_->invoke(name, {{"rid", 1}}), error("Command " + name + " not allowed"))
            << name;
    }
    // Allowed, but not something this shell offers.
    EXPECT_EQ(session_->invoke("plugin:tray|new"),
              error("Command plugin:tray|new is not supported by this shell"));
    // These answers come from the shell itself, with no plugin state needed.
    EXPECT_EQ(session_->invoke("plugin:app|version"), ok("1.0.0"));
    EXPECT_EQ(session_->invoke("plugin:app|name"), ok("Ostrel"));
}

// Sixty calls run at once, cycling over three commands. Index i mod 3 says which answer belongs at
// i, so an answer delivered to the wrong promise shows up; for example, i = 4 must hold the "nope"
// error.
TEST_F(Bridge, ManyCallsAtOnceAreEachAnsweredOnce) {
    auto answers = session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const calls = [];
        for (let i = 0; i < 60; i++) {
          const cmd = i % 3 === 0 ? 'get_log_path' : i % 3 === 1 ? 'nope' : 'plugin:app|identifier';
          calls.push(window.__OSTREL__.invoke(cmd).then(v => ['ok', v], e => ['error', e]));
        }
        Promise.all(calls).then(done);
    )JS");
    ASSERT_TRUE(answers.has_value()) << answers.error();
    // Promise.all keeps call order and settles only once every call has, so 60 entries means no
    // call went unanswered.
    ASSERT_EQ(answers->size(), 60u);
    for (std::size_t i = 0; i < 60; ++i) {
        const Json& answer = (*answers)[i];
        if (i % 3 == 0) {
            EXPECT_EQ(answer[0], "ok");
            EXPECT_TRUE(answer[1].get<std::string>().ends_with("ostrel.log"));
        } else if (i % 3 == 1) {
            EXPECT_EQ(answer, Json::array({"error", "Command nope not found"}));
        } else {
            EXPECT_EQ(answer, Json::array({"ok", "com.harrowmint.ostrel"}));
        }
    }
}

// A get answers [value, present], so an unknown key gives [null, false]. Saving writes the file
// with owner-only permissions.
TEST_F(Bridge, StoreKeepsAuthJsonPrivate) {
    // A key of the test's own: the running page reads and clears refresh_token.
    auto rid = session_->invoke("plugin:store|load", {{"path", "auth.json"}});
    ASSERT_TRUE(rid.contains("ok")) << rid.dump();
    // The load answers with a resource id that each later store call names as rid, until
    // plugin:resources|close ends it.
    const Json handle = rid["ok"];
    EXPECT_EQ(session_->invoke("plugin:store|get", {{"rid", handle}, {"key", "test_token"}}),
              ok(Json::array({nullptr, false})));
    EXPECT_EQ(session_->invoke("plugin:store|set",
                               {{"rid", handle}, {"key", "test_token"}, {"value", "rt-42"}}),
              ok(nullptr));
    EXPECT_EQ(session_->invoke("plugin:store|set",
                               {{"rid", handle}, {"key", "byok_enabled"}, {"value", true}}),
              ok(nullptr));
    EXPECT_EQ(session_->invoke("plugin:store|save", {{"rid", handle}}), ok(nullptr));

    const fs::path file = app_dir_ / "auth.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps only the permission bits, so 0600 means read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Json::parse(read_file(file)),
              (Json{{"test_token", "rt-42"}, {"byok_enabled", true}}));

    // The delete answers true because the key was there to remove.
    EXPECT_EQ(session_->invoke("plugin:store|delete", {{"rid", handle}, {"key", "test_token"}}),
              ok(true));
    // The key that was not deleted is still there: value true, present true.
    EXPECT_EQ(session_->invoke("plugin:store|get", {{"rid", handle}, {"key", "byok_enabled"}}),
              ok(Json::array({true, true})));
    // Paths outside the data folder are refused.
    auto outside = session_->invoke("plugin:store|load", {{"path", "../escape.json"}});
    EXPECT_TRUE(outside.contains("error")) << outside.dump();
    // A trailing slash names a folder, and this is refused before anything is made on disk, as the
    // next check shows.
    EXPECT_EQ(session_->invoke("plugin:store|load", {{"path", "stores/auth.json/"}}),
              error("Store path stores/auth.json/ must name a file, not a folder"));
    EXPECT_FALSE(fs::exists(app_dir_ / "stores"));
    // Closing the resource makes the rid invalid; the error text holds the id as JSON.
    EXPECT_EQ(session_->invoke("plugin:resources|close", {{"rid", handle}}), ok(nullptr));
    EXPECT_EQ(session_->invoke("plugin:store|get", {{"rid", handle}, {"key", "x"}}),
              error("resource id " + handle.dump() + " is invalid"));
}

// A set without a save stays in memory until the application ends, and then it is written.
TEST_F(Bridge, UnsavedStoreChangesAreWrittenWhenTheApplicationEnds) {
    // A key of the test's own: a refresh_token set here can reach the page's
    // sign-in restore, which sends it, sees it refused and clears it.
    auto rid = session_->invoke("plugin:store|load", {{"path", "auth.json"}});
    ASSERT_TRUE(rid.contains("ok")) << rid.dump();
    EXPECT_EQ(session_->invoke("plugin:store|set",
                               {{"rid", rid["ok"]}, {"key", "test_token"}, {"value", "late"}}),
              ok(nullptr));
    const fs::path file = app_dir_ / "auth.json";
    // Nothing is on disk yet, so the file found later can only come from the write at exit.
    EXPECT_FALSE(fs::exists(file));
    // The page's close button: the window closes and the application ends.
    (void)session_->invoke("plugin:window|close", {{"label", "overlay"}});
    EXPECT_TRUE(wait_until([&] { return fs::exists(file); }, 20s));
    // The file is parsed without throwing, so a file read half-written fails the comparison, not
    // the whole test.
    EXPECT_EQ(Json::parse(read_file(file), nullptr, false), (Json{{"test_token", "late"}}));
    // The windows being gone shows that the application ended, and not just that the store was
    // saved.
    EXPECT_TRUE(wait_until([&] { return visible_windows().empty(); }, 20s));
}

TEST_F(Bridge, OtherPagesInTheViewCannotCallCommands) {
    // Only with the navigation policy off (a test driver's option) does
    // another page get into the view.
    ASSERT_NO_FATAL_FAILURE(close_app());
    // The default application is closed first, so this start opens a new one with the flag that
    // lets another page into the view.
    app_args_ = {"--allow-other-pages"};
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    // This sends WebDriver's navigate-to request straight to the driver, which loads about:blank
    // into the same view.
    auto navigated = webdriver_request(
        "POST", "http://127.0.0.1:" + std::to_string(port_) + "/session/" + session_->id() + "/url",
        Json{{"url", "about:blank"}});
    ASSERT_TRUE(navigated.has_value()) << navigated.error();
    // The check is made on the calling page before the command is looked up, so ordinary and
    // plugin commands get the same refusal.
    EXPECT_EQ(session_->invoke("get_log_path"),
              error("Commands are accepted only from the application's own page"));
    EXPECT_EQ(session_->invoke("plugin:store|load", {{"path", "auth.json"}}),
              error("Commands are accepted only from the application's own page"));
}

// Only http, https and mailto addresses pass; the refusal repeats the address.
TEST_F(Bridge, OpenerRefusesOtherSchemes) {
    EXPECT_EQ(session_->invoke("plugin:shell|open", {{"path", "file:///etc/passwd"}}),
              error("Not allowed to open file:///etc/passwd: only http, https and mailto "
                    "addresses can be opened"));
}

TEST_F(Bridge, EventsReachTheirListeners) {
    // transformCallback turns the closure into a handler id for listen. An emit of other-event
    // must not reach it, so done runs only after the two e2e-event payloads arrive.
    auto delivered = session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const bridge = window.__OSTREL__;
        const seen = [];
        const handler = bridge.transformCallback(e => {
          seen.push(e);
          if (seen.length === 2) done(seen);
        });
        bridge.invoke('plugin:event|listen', {event: 'e2e-event', target: {kind: 'Any'}, handler})
          .then(() => bridge.invoke('plugin:event|emit', {event: 'other-event', payload: 0}))
          .then(() => bridge.invoke('plugin:event|emit', {event: 'e2e-event', payload: {n: 1}}))
          .then(() => bridge.invoke('plugin:event|emit', {event: 'e2e-event', payload: 'two'}))
          .catch(e => done(['failed', e]));
    )JS");
    ASSERT_TRUE(delivered.has_value()) << delivered.error();
    ASSERT_EQ(delivered->size(), 2u) << delivered->dump();
    EXPECT_EQ((*delivered)[0]["event"], "e2e-event");
    EXPECT_EQ((*delivered)[0]["payload"], (Json{{"n", 1}}));
    EXPECT_EQ((*delivered)[1]["payload"], "two");
    // Both deliveries carry the same id, because they came through the one listener.
    EXPECT_EQ((*delivered)[0]["id"], (*delivered)[1]["id"]);
}

TEST_F(Bridge, PageOriginIsSecureAndServesTheEmbeddedFiles) {
    auto facts = session_->execute(
        "return [location.href, isSecureContext, typeof crypto.subtle.importKey,"
        " (localStorage.setItem('k', 'v'), localStorage.getItem('k'))];");
    ASSERT_TRUE(facts.has_value()) << facts.error();
    EXPECT_EQ(*facts, Json::array({"ostrel://localhost/index.html", true, "function", "v"}));

    // Every embedded file comes back byte for byte (compared by SHA-256).
    const fs::path dist = fs::path(OSTREL_DIST_DIR);
    // Each file under the dist folder is hashed here and fetched by the page, which hashes what it
    // got; the two hex digests must match.
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        const std::string bytes = read_file(entry.path());
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
        std::string hex;
        // Each byte becomes two lowercase hex digits, high half first (0x3c gives "3c"), which
        // matches the page's toString(16) with padStart.
        for (unsigned char b : digest) {
            static const char* digits = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        // The file's path reaches the script as arguments[0], with a leading '/' so it resolves
        // against the page's origin.
        auto served = session_->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then(r => r.arrayBuffer().then(b => crypto.subtle.digest('SHA-256', b))
              .then(d => done([r.status, r.headers.get('content-type'),
                               [...new Uint8Array(d)].map(x => x.toString(16).padStart(2, '0')).join('')])))
              .catch(e => done(String(e)));
        )JS",
                                              Json::array({path}));
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_EQ((*served)[0], 200) << path;
        EXPECT_EQ((*served)[2], hex) << path;
    }

    // For each path the page records [status, content-security-policy header, body length].
    auto root = session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        Promise.all(['/', '/index.html', '/no/such/file.js'].map(p => fetch(p).then(r =>
            r.arrayBuffer().then(b => [r.status, r.headers.get('content-security-policy'), b.byteLength]))))
          .then(done, e => done(String(e)));
    )JS");
    ASSERT_TRUE(root.has_value()) << root.error();
    const std::string index = read_file(dist / "index.html");
    // The page's document has no inline script: only the script with no
    // text is named, which is enough for 'unsafe-inline' to be ignored.
    for (const auto& entry : inline_script_hashes()) {
        if (entry.path == "/index.html") {
            ASSERT_EQ(entry.sources, "");
        }
    }
    // Both '/' and '/index.html' must answer with status 200, this policy and exactly the size of
    // index.html, so the root serves that file.
    const Json expected_index = Json::array(
        {200,
         "default-src 'self'; connect-src 'self' http://127.0.0.1:* https:; style-src 'self' "
         "'unsafe-inline' https://fonts.googleapis.com; font-src 'self' "
         "https://fonts.gstatic.com; script-src 'self' 'unsafe-inline' "
         "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
         index.size()});
    EXPECT_EQ((*root)[0], expected_index);
    EXPECT_EQ((*root)[1], expected_index);
    // An unknown path gives 404 with no policy header, and its body is "Not found: " followed by
    // the path.
    EXPECT_EQ((*root)[2],
              Json::array({404, nullptr, std::string("Not found: /no/such/file.js").size()}));
}

TEST_F(Bridge, CtrlWheelDoesNotZoom) {
    auto window = wait_for_window(10s);
    ASSERT_TRUE(window.has_value());
    const std::string id = std::to_string(*window);
    // The pointer is put over the page first, so that the wheel clicks below land on the web view.
    tool({"xdotool", "mousemove", "--window", id, "200", "300"});
    tool({"xdotool", "keydown", "ctrl"});
    // X button 4 is the wheel turned up, which with ctrl held would zoom in.
    for (int i = 0; i < 3; ++i) tool({"xdotool", "click", "--window", id, "4"});
    tool({"xdotool", "key", "ctrl+plus", "ctrl+equal", "ctrl+minus"});
    // Releasing ctrl keeps it from changing later input on the shared display.
    tool({"xdotool", "keyup", "ctrl"});
    // The wait gives the page time to apply a zoom, if any; then the size and pixel ratio must be
    // unchanged at 400 × 650 and 1.
    std::this_thread::sleep_for(patient(500ms));
    auto size =
        session_->execute("return [window.innerWidth, window.innerHeight, devicePixelRatio];");
    ASSERT_TRUE(size.has_value()) << size.error();
    EXPECT_EQ(*size, Json::array({400, 650, 1}));
}

TEST_F(Bridge, WindowCommandsOfThePage) {
    auto window = wait_for_window(10s);
    ASSERT_TRUE(window.has_value());
    const std::string id = std::to_string(*window);
    EXPECT_EQ(session_->invoke("plugin:window|minimize", {{"label", "overlay"}}), ok(nullptr));
    // The window manager changes the state a little after the call, so the test polls WM_STATE
    // until it reads Iconic.
    EXPECT_TRUE(wait_until(
        [&] {
            return tool({"xprop", "-id", id, "WM_STATE"}).find("Iconic") != std::string::npos;
        },
        10s));
    EXPECT_EQ(session_->invoke("plugin:window|is_minimized", {{"label", "overlay"}}), ok(true));
    EXPECT_EQ(session_->invoke("plugin:window|unminimize", {{"label", "overlay"}}), ok(nullptr));
    EXPECT_TRUE(wait_until(
        [&] {
            return tool({"xprop", "-id", id, "WM_STATE"}).find("Normal") != std::string::npos;
        },
        10s));
    EXPECT_EQ(session_->invoke("plugin:window|is_visible"), ok(true));
    // The inner size is the web view's 400 × 650, the same as the page measured in
    // CtrlWheelDoesNotZoom.
    auto size = session_->invoke("plugin:window|inner_size");
    EXPECT_EQ(size["ok"]["width"], 400) << size.dump();
    EXPECT_EQ(size["ok"]["height"], 650) << size.dump();
    // A label that names no window is refused with "window not found".
    EXPECT_EQ(session_->invoke("plugin:window|minimize", {{"label", "elsewhere"}}),
              error("window not found"));
}

}  // namespace
}  // namespace ostrel::testing
