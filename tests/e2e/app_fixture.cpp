/*
 * Sets up and tears down end-to-end runs of the application. AppTest gives each test a private X
 * server with a window manager, a temporary home and runtime folder, and helpers that inspect the
 * application's window through xdotool and xprop and read its log. DrivenAppTest builds on it: its
 * SetUp starts the AI server fixture, then WebKitWebDriver on a free port, then the application
 * through a WebDriver session, and its helpers drive the page through session_. Both TearDowns
 * print the output, log and server requests when the test failed, then release everything in
 * reverse order.
 */
#include "app_fixture.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "shell/test_environment.hpp"
#include "support/listening_ports.hpp"
#include "support/process_tree.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the web view prints when it cannot listen for the driver.
constexpr std::string_view kInspectorNotStarted = "Failed to start remote inspector server";

}  // namespace

// A missing program stops the test here, before any X server is started.
void AppTest::SetUp() {
    for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"}) {
        OSTREL_REQUIRE_SERVICE(have_program(program), program);
    }
    // On a heavily loaded machine a start can time out; one more try.
    server_ = PrivateXServer::start(true);
    // Each start is tried at most twice.
    if (!server_) server_ = PrivateXServer::start(true);
    ASSERT_NE(server_, nullptr) << "cannot start Xvfb with openbox";

    std::string pattern = (fs::temp_directory_path() / "ostrel-e2e-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern then holds the name of the created folder;
    // a null result means no folder was made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The folders mirror a home layout, so the XDG variables set in environment() point inside
    // root_ and the application writes only there.
    data_home_ = root_ / "home" / ".local" / "share";
    runtime_dir_ = root_ / "runtime";
    app_dir_ = data_home_ / "com.harrowmint.ostrel";
    output_file_ = root_ / "output.txt";
    fs::create_directories(data_home_);
    fs::create_directories(runtime_dir_);
    // The runtime folder is made owner-only, as the XDG base directory rules ask of a runtime
    // folder.
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
}

void AppTest::TearDown() {
    if (::testing::Test::HasFailure() && fs::exists(output_file_)) {
        std::cerr << "--- application output ---\n" << read_file(output_file_) << "\n";
    }
    // The application's own log says what it did (a close, a request).
    // Read only when it is a regular file: a FIFO at its name would hold the
    // reader for good.
    const fs::path log = app_dir_ / "logs" / "ostrel.log";
    // The log is printed only for a failed test.
    if (::testing::Test::HasFailure() && fs::is_regular_file(log)) {
        std::cerr << "--- application log ---\n" << read_file(log) << "\n";
    }
    server_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown; root_ is still
    // empty when SetUp stopped before mkdtemp.
    if (!root_.empty()) fs::remove_all(root_, ec);
}

Environment AppTest::environment() const {
    const fs::path home = root_ / "home";
    // WAYLAND_DISPLAY is given no value and GDK_BACKEND is x11, so the GUI is aimed at the private
    // X display.
    Environment env{
        {"DISPLAY", server_->display()},
        {"HOME", home.string()},
        {"XDG_DATA_HOME", data_home_.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_RUNTIME_DIR", runtime_dir_.string()},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        // The GUI libraries keep allocations to the end of the process.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
    // Extra entries are applied last, so they override the defaults above; start_pulse adds
    // PULSE_SERVER here, which reaches a process only if it is launched afterwards.
    for (const auto& [name, value] : extra_environment_) env[name] = value;
    return env;
}

std::unique_ptr<ChildProcess> AppTest::launch(const std::string& binary,
                                              const std::vector<std::string>& args) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::start(argv, environment(), output_file_);
}

std::vector<unsigned long> AppTest::visible_windows() {
    // xdotool prints one window id per line; a failed run gives an empty list.
    auto out = run_program({"xdotool", "search", "--onlyvisible", "--class", "ostrel"},
                           {{"DISPLAY", server_->display()}});
    std::vector<unsigned long> ids;
    if (!out) return ids;
    std::istringstream lines(*out);
    unsigned long id = 0;
    while (lines >> id) ids.push_back(id);
    return ids;
}

std::optional<unsigned long> AppTest::wait_for_window(std::chrono::milliseconds timeout) {
    std::optional<unsigned long> found;
    // Polls every 200 ms and keeps the first visible window id; found stays empty when the timeout
    // passes.
    wait_until(
        [&] {
            auto ids = visible_windows();
            if (ids.empty()) return false;
            found = ids.front();
            return true;
        },
        timeout, std::chrono::milliseconds(200));
    return found;
}

std::string AppTest::tool(const std::vector<std::string>& argv) {
    // A failed run gives "<failed>", which holds none of the state names searched for, so
    // minimised(), normal() and has_state() all return false then.
    return run_program(argv, {{"DISPLAY", server_->display()}}).value_or("<failed>");
}

// Must run before property() and the state checks, which all use window_; it reports through
// ASSERT, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void AppTest::find_window(std::chrono::milliseconds timeout) {
    auto window = wait_for_window(timeout);
    ASSERT_TRUE(window.has_value());
    window_ = std::to_string(*window);
}

std::string AppTest::property(const std::string& name) {
    return tool({"xprop", "-id", window_, name});
}

bool AppTest::minimised() {
    return property("WM_STATE").find("Iconic") != std::string::npos;
}

bool AppTest::normal() {
    return property("WM_STATE").find("Normal") != std::string::npos;
}

bool AppTest::has_state(const std::string& state) {
    return property("_NET_WM_STATE").find(state) != std::string::npos;
}

void AppTest::press(const std::string& keys) {
    tool({"xdotool", "key", keys});
}

std::vector<std::string> AppTest::log_messages() const {
    std::vector<std::string> messages;
    std::istringstream lines(read_file(app_dir_ / "logs" / "ostrel.log"));
    std::string line;
    while (std::getline(lines, line)) {
        // "[YYYY-MM-DD HH:MM:SS] " is 22 bytes.
        messages.push_back(line.size() >= 22 ? line.substr(22) : line);
    }
    return messages;
}

bool AppTest::wait_for_log(const std::string& message, std::chrono::milliseconds timeout) const {
    // A message must equal a whole log line after its timestamp, not just part of one; polls every
    // 100 ms.
    return wait_until([&] { return count(log_messages(), message) > 0; }, timeout,
                      std::chrono::milliseconds(100));
}

std::string text_xpath(const std::string& text) {
    // Matches an element whose own text, with its spaces trimmed and collapsed, equals text;
    // button_xpath instead uses the whole string value of the button, so text in nested elements
    // counts.
    return "//*[normalize-space(text())='" + text + "']";
}

std::string button_xpath(const std::string& label) {
    return "//button[normalize-space()='" + label + "']";
}

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    // The search resumes one byte past each hit, so overlapping hits count: "aaa" holds "aa"
    // twice.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

int count(const std::vector<std::string>& messages, const std::string& text) {
    int n = 0;
    // Only exact equality counts, unlike occurrences above.
    for (const auto& m : messages) n += (m == text);
    return n;
}

void DrivenAppTest::SetUp() {
    AppTest::SetUp();
    // Nothing more is started when the base SetUp skipped or failed.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
    OSTREL_REQUIRE_SERVICE(have_program("WebKitWebDriver"), "WebKitWebDriver");
    // The AI server comes first because its URL goes into the application's arguments, and the
    // driver comes next because the session is opened through its port.
    auto ai_server = AiServer::start(root_ / "ai-server.txt");
    ASSERT_TRUE(ai_server.has_value()) << ai_server.error();
    ai_server_ = std::move(*ai_server);
    ASSERT_NO_FATAL_FAILURE(start_driver());
    before_first_start();
    start_app();
}

void DrivenAppTest::start_app() {
    std::string binary = app_binary_;
    const fs::path exit_code = root_ / "exit-code";
    if (record_exit_code_) {
        // An exit code left by an earlier run is removed, so app_exit_code reads only this run's.
        fs::remove(exit_code);
        binary = (root_ / "run-app.sh").string();
        // The wrapper runs the application, writes its exit status to a ".new" file and then
        // renames it, so app_exit_code, which waits for the final name, never reads a half-written
        // file.
        write_file(binary, "#!/bin/sh\n\"" + app_binary_ + "\" \"$@\"\necho $? > \"" +
                               exit_code.string() + ".new\"\nmv \"" + exit_code.string() +
                               ".new\" \"" + exit_code.string() + "\"\n");
        fs::permissions(binary, fs::perms::owner_all, fs::perm_options::replace);
    }
    std::vector<std::string> args = {"--automation", "--server-base-url=" + ai_server_->url()};
    args.insert(args.end(), app_args_.begin(), app_args_.end());
    // The driver tells the application, through its environment, on which
    // port to listen for it; the driver found that port free, but another
    // process can take it before the application binds it. The application
    // then runs without the driver's connection and the session never opens:
    // both start again.
    for (int attempt = 1;; ++attempt) {
        // Counting before this attempt means only refusals printed by this start count, since the
        // output file keeps earlier ones.
        const auto refusals_before = occurrences(read_file(output_file_), kInspectorNotStarted);
        // create blocks until the session opens or fails, so it runs on another thread while this
        // one checks the output every 100 ms.
        auto opening = std::async(std::launch::async,
                                  [&] { return WebDriverSession::create(port_, binary, args); });
        bool port_taken = false;
        while (opening.wait_for(100ms) != std::future_status::ready) {
            if (occurrences(read_file(output_file_), kInspectorNotStarted) > refusals_before) {
                port_taken = true;
                // With the driver and application killed, get() below waits for the pending create
                // to end, and its result is then dropped.
                stop_driver_and_application();
                break;
            }
        }
        auto session = opening.get();
        if (!port_taken) {
            // Callers go on to use the session, not all of them after checking
            // for a fatal failure: without one the test ends here.
            if (!session) {
                throw std::runtime_error("could not open a WebDriver session on the application: " +
                                         session.error());
            }
            session_ = std::move(*session);
            return;
        }
        // At most three starts; each retry needs a new driver, because this one was stopped.
        if (attempt == 3) {
            throw std::runtime_error(
                "could not open a WebDriver session on the application: its port for the driver "
                "was taken at each of three starts");
        }
        std::cerr << "The application's port for the driver was taken; starting both again\n";
        start_driver();
        // start_driver reports through ASSERT, which only returns from it, so its fatal failure is
        // checked here and turned into an exception.
        if (::testing::Test::HasFatalFailure()) {
            throw std::runtime_error("could not start WebKitWebDriver again");
        }
    }
}

void DrivenAppTest::start_driver() {
    // Port 0: the driver takes a free port and keeps it, which the test then
    // reads from /proc, so no other process can come between.
    driver_ = ChildProcess::start({"WebKitWebDriver", "--port=0"}, environment(), output_file_);
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(wait_until(
        [&] {
            // The loop ends once the driver listens on a port or has exited; in the latter case
            // port_ stays 0.
            const auto ports = listening_tcp_ports(driver_->pid());
            port_ = ports.empty() ? 0 : ports.front();
            return port_ != 0 || !driver_->running();
        },
        20s));
    ASSERT_NE(port_, 0) << "WebKitWebDriver ended before it listened";
    // Listening does not yet mean answering, so /status is asked, with 2 s per request, until it
    // replies or 20 s pass.
    ASSERT_TRUE(wait_until(
        [&] {
            return webdriver_request("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status",
                                     std::nullopt, std::chrono::seconds(2))
                .has_value();
        },
        20s));
}

void DrivenAppTest::stop_driver_and_application() {
    // The driver's descendants first: once it has ended they are no longer
    // found under it.
    const auto tree = process_tree(driver_->pid());
    // Walks the tree from its end and stops before its first entry, killing each of the other
    // processes with SIGKILL; driver_->stop() then ends the driver.
    for (auto it = tree.rbegin(); it + 1 != tree.rend(); ++it) ::kill(*it, SIGKILL);
    driver_->stop();
}

std::optional<int> DrivenAppTest::app_exit_code(std::chrono::milliseconds timeout) {
    const fs::path file = root_ / "exit-code";
    // Returns nullopt when the wrapper never wrote the file, which is always the case unless
    // record_exit_code_ was set before start_app.
    if (!wait_until([&] { return fs::exists(file); }, timeout, 100ms)) return std::nullopt;
    return std::stoi(read_file(file));
}

void DrivenAppTest::close_app() {
    // The close result is ignored; success is judged instead by the socket disappearing within 30
    // s.
    ASSERT_NE(session_, nullptr);
    (void)session_->invoke("plugin:window|close", {{"label", "overlay"}});
    // The application is gone once its single-instance socket is.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(runtime_dir_ / "com.harrowmint.ostrel.sock"); },
                           30s, 100ms));
    session_.reset();
}

void DrivenAppTest::TearDown() {
    // The session goes before the driver, and the AI server's requests are printed before it is
    // reset; the base TearDown then removes root_, and PulseAudio goes last.
    session_.reset();
    if (driver_) driver_->stop();
    if (::testing::Test::HasFailure() && ai_server_) {
        std::cerr << "--- AI server requests ---\n" << ai_server_->requests().dump(1) << "\n";
    }
    ai_server_.reset();
    AppTest::TearDown();
    pulse_.reset();
}

void DrivenAppTest::start_pulse(const std::vector<std::string>& modules) {
    auto daemon = ostrel::test::PulseDaemon::start(modules);
    if (!daemon) OSTREL_PULSE_SKIP_OR_FAIL("cannot start PulseAudio: " + daemon.error());
    pulse_ = std::move(*daemon);
    // Call this before the application is launched, for example from before_first_start, or the
    // application never sees PULSE_SERVER.
    extra_environment_["PULSE_SERVER"] = pulse_->server();
}

std::vector<std::string> call_and_microphone_modules() {
    // A null sink named calls, plus a source named mic remapped from that sink's monitor, so
    // whatever plays into the sink is heard as microphone input.
    return {"module-null-sink sink_name=calls",
            "module-remap-source master=calls.monitor source_name=mic "
            "source_properties=device.description=Test-Microphone"};
}

namespace {

// UTF-8 text as UTF-16LE, the form in which the web view stores local-storage
// values.
std::string utf16le(const std::string& text) {
    std::string out;
    const auto put = [&](unsigned unit) {
        // The low byte comes first, as little-endian order asks.
        out += static_cast<char>(unit & 0xff);
        out += static_cast<char>(unit >> 8);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length. For é, bytes C3 A9: length 2, the mask 0x7f >>
        // 2 = 0x1f keeps 0x03, then (0x03 << 6) | 0x29 = 0xE9, written as E9 00.
        const int length = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
        unsigned code = length == 1 ? byte : byte & (0x7f >> length);
        for (int k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        i += length;
        // Code points above 0xFFFF become a surrogate pair. For U+1F600: 0xF600 after the
        // subtraction, so 0xD83D then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xd800 | (code >> 10));
            put(0xdc00 | (code & 0x3ff));
        } else {
            put(code);
        }
    }
    return out;
}

// Whether some file of the folder (recursively) holds text in UTF-8 or UTF-16LE.
bool profile_holds(const fs::path& folder, const std::string& text) {
    std::error_code ec;
    // The error_code overloads let a folder that is missing or unreadable end the walk with false
    // instead of throwing.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status;
        // Entries whose type cannot be read are skipped.
        if (!it->is_regular_file(status)) continue;
        const std::string content = read_file(it->path());
        if (content.find(text) != std::string::npos ||
            content.find(utf16le(text)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A key missing from local storage fails at the ASSERT below. For each stored key, waits up to 30
// s until the key and its value each appear in some file under the webview folder, in either
// encoding; they may be found in different files.
void DrivenAppTest::wait_for_local_storage_on_disk(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        auto value =
            session_->execute("return localStorage.getItem(arguments[0]);", Json::array({key}));
        ASSERT_TRUE(value.has_value()) << value.error();
        ASSERT_TRUE(value->is_string()) << key << " is not in local storage";
        const std::string text = value->get<std::string>();
        EXPECT_TRUE(wait_until(
            [&] {
                return profile_holds(app_dir_ / "webview", key) &&
                       profile_holds(app_dir_ / "webview", text);
            },
            30s, 100ms))
            << key << " = " << text << " did not reach the disk";
    }
}

void DrivenAppTest::wait_for_page_start() {
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    // The page counts as started once the bridge is ready and the log holds this exact message.
    ASSERT_TRUE(wait_for_log("Display mode changed", 30s));
}

std::string DrivenAppTest::page_text() {
    // A failed call or a missing body gives an empty string, so wait_for_text keeps polling.
    auto text = session_->execute("return document.body ? document.body.innerText : '';");
    return text && text->is_string() ? text->get<std::string>() : std::string();
}

void DrivenAppTest::save_screenshot(const std::string& name) {
    std::this_thread::sleep_for(700ms);
    auto png = session_->screenshot();
    ASSERT_TRUE(png.has_value()) << png.error();
    const fs::path folder = fs::path(OSTREL_TEST_BINARY_DIR) / "e2e-screens";
    fs::create_directories(folder);
    std::ofstream(folder / (name + ".png"), std::ios::binary) << *png;
    // Bytes 1 to 3 of a PNG file's signature are "PNG".
    EXPECT_EQ(png->substr(1, 3), "PNG");
}

bool DrivenAppTest::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_until([&] { return page_text().find(text) != std::string::npos; }, timeout, 100ms);
}

void DrivenAppTest::open_tab(const std::string& tab) {
    // Tabs are found by their data-demo attribute, "demo-tab-" followed by the tab name.
    ASSERT_OK(session_->click("//button[@data-demo='demo-tab-" + tab + "']"));
}

void DrivenAppTest::switch_account(const std::string& email, const std::string& password) {
    open_tab("settings");
    // Signs out from Settings, waits for the sign-in screen, fills it in, takes the Sign Out
    // button's return as proof of sign-in, and ends on the session tab.
    ASSERT_TRUE(
        wait_until([&] { return session_->find(button_xpath("Sign Out")).has_value(); }, 10s))
        << page_text();
    ASSERT_OK(session_->click(button_xpath("Sign Out")));
    ASSERT_TRUE(wait_for_text("Welcome back", 20s)) << page_text();
    // The email goes to an input whose placeholder differs from the password field's.
    ASSERT_OK(session_->type("//input[@placeholder!='Enter your password']", email));
    ASSERT_OK(session_->type("//input[@placeholder='Enter your password']", password));
    ASSERT_OK(session_->click(button_xpath("Sign In")));
    // Signed in, the Settings tab shows again.
    ASSERT_TRUE(
        wait_until([&] { return session_->find(button_xpath("Sign Out")).has_value(); }, 30s))
        << page_text();
    open_tab("session");
    ASSERT_TRUE(wait_for_text("Start Session", 10s)) << page_text();
}

void DrivenAppTest::wait_for_bridge() {
    ASSERT_TRUE(wait_until(
        [&] {
            auto ready = session_->execute(
                "return document.readyState === 'complete' && !!window.__OSTREL__;");
            // The result is compared with a JSON true, so any other value, or a failed call, means
            // not ready yet.
            return ready && *ready == Json(true);
        },
        30s, 200ms));
}

void DrivenAppTest::reload_with_default_shortcuts() {
    // The reload starts the page with an empty shortcut map and the registered flag at '1';
    // wait_for_bridge then waits for the reloaded page.
    ASSERT_OK(
        session_->execute("localStorage.setItem('ostrel_shortcuts', '{}');"
                          "localStorage.setItem('ostrel_shortcut_registered', '1');"
                          "location.reload(); return true;"));
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
}

void DrivenAppTest::open_sign_in_screen() {
    ASSERT_NO_FATAL_FAILURE(reload_with_default_shortcuts());
    // The microphone prompt must be answered before the sign-in screen appears.
    ASSERT_TRUE(wait_for_text("Microphone access required", 30s)) << page_text();
    ASSERT_OK(session_->click(button_xpath("Allow Microphone")));
    ASSERT_TRUE(wait_for_text("Welcome back", 30s)) << page_text();
}

}  // namespace ostrel::testing
