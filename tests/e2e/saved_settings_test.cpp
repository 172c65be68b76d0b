// The Saved and Settings tabs and the guided tour in the real application:
// the Markdown export into the Downloads folder, the stealth switch on the real
// window, the logs viewer on the real log, a shortcut changed in the editor and
// registered with the X server, and screenshots, driven through WebKitWebDriver
// against the AI server stand-in.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app_fixture.hpp"
#include "shell/test_environment.hpp"
#include "support/pulse_daemon.hpp"
#include "support/temp_data_home.hpp"
#include "webdriver_client.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits text at each newline with getline, so a trailing newline adds no empty last entry and
// empty text gives an empty vector; "a\nb\n" becomes {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test runs against its own PulseAudio daemon, the started application and its found window,
// so tests can press keys into window_ and read its X properties from the first step.
class SavedSettings : public DrivenAppTest {
protected:
    void SetUp() override {
        // The early return that follows catches a skip or failure from this check or from
        // start_pulse, so the application is never started without its sound server.
        OSTREL_PULSE_REQUIRE_PROGRAMS("pulseaudio", "pactl");
        // The "mic" source is remapped from the monitor of the "calls" sink, so anything played
        // into "calls" is what the page hears as its microphone.
        start_pulse({"module-null-sink sink_name=calls",
                     "module-remap-source master=calls.monitor source_name=mic"});
        // Returning here leaves the rest of SetUp undone; gtest still runs TearDown, and the test
        // body is skipped or already failed.
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
        // Sets window_, which press, tool and the X property checks of the tests rely on.
        ASSERT_NO_FATAL_FAILURE(find_window(60s));
    }

    // The default shortcuts stored (no first-time set-up), the microphone
    // granted, and, when sign_in, the main screen of the default account.
    void open_app(bool sign_in) {
        // With sign_in false the test starts on the sign-in screen, which the tour and
        // another-page tests need.
        ASSERT_NO_FATAL_FAILURE(open_sign_in_screen());
        if (!sign_in) return;
        ASSERT_OK(
            session_->type("//input[@placeholder!='Enter your password']", "dana@example.com"));
        ASSERT_OK(session_->type("//input[@placeholder='Enter your password']", "ostrel-pass-1"));
        ASSERT_OK(session_->click(button_xpath("Sign In")));
        // "Start Session" only shows on the main screen, so this wait marks the sign-in as done.
        ASSERT_TRUE(wait_for_text("Start Session", 30s)) << page_text();
    }

    // Saved conversations of the default account, put in place on the server.
    void seed(const Json& conversations) {
        auto answer = http_request("POST", ai_server_->url() + "/testing/conversations",
                                   Json{{"conversations", conversations}}.dump());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    // "Dana call 1" (one minute) to "Dana call {count}" ({count} minutes).
    void seed_dana_calls(int count) {
        Json conversations = Json::array();
        // Call i lasts 60 * i seconds, so call 3 is 180 s; every call shares one created_at.
        for (int i = 1; i <= count; ++i) {
            conversations.push_back({{"title", "Dana call " + std::to_string(i)},
                                     {"created_at", "2026-07-01 14:30:00"},
                                     {"duration_seconds", 60 * i}});
        }
        seed(conversations);
    }

    std::string text_of(const std::string& selector) {
        auto text = session_->execute(
            "const e = document.querySelector(arguments[0]); return e ? e.innerText : null;",
            Json::array({selector}));
        return text && text->is_string() ? text->get<std::string>() : "<none>";
    }

    // Minimum and maximum size hints equal: the window cannot be resized.
    bool fixed_size() {
        // Reads the min and max size lines of the hints text; a line "program specified minimum
        // size: 400 by 300" gives "400 by 300", taken after the 14 characters of the label.
        const auto hints = lines_of(property("WM_NORMAL_HINTS"));
        std::string min, max;
        for (const auto& line : hints) {
            if (auto at = line.find("minimum size: "); at != std::string::npos)
                min = line.substr(at + 14);
            if (auto at = line.find("maximum size: "); at != std::string::npos)
                max = line.substr(at + 14);
        }
        // False when either size is missing, as a window without both hints can still be resized.
        return !min.empty() && min == max;
    }

    // Inside the test's own home folder under root_, so exports never touch the real user's files.
    fs::path downloads() const { return root_ / "home" / "Downloads"; }

    // A behaviour of the AI server stand-in (see its README).
    void behave(const Json& rule) { ASSERT_OK(ai_server_->control("POST", "behaviours", rule)); }

    std::string saved_badge() { return text_of("[data-badge='saved']"); }

    // Signs in and opens the detail view of the one seeded conversation.
    void open_detail(const std::string& title) {
        ASSERT_NO_FATAL_FAILURE(open_detail_of(title));
        // "Answers (0)" only appears for a conversation seeded without answers, so this helper
        // only suits those.
        ASSERT_TRUE(wait_for_text("Answers (0)", 20s)) << page_text();
    }

    // Whether the element an XPath finds lies wholly inside the part of the
    // saved list that the window shows.
    ::testing::AssertionResult in_view(const std::string& xpath) {
        // The shown part of the list is its box clipped to the viewport: top at least 0, bottom at
        // most innerHeight; the script answers null when the element or the list is absent.
        auto place = session_->execute(
            "const el = document.evaluate(arguments[0], document, null, "
            "  XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
            "const list = document.querySelector('[data-demo=\"demo-saved-list\"]');"
            "if (!el || !list) return null;"
            "const r = el.getBoundingClientRect(), l = list.getBoundingClientRect();"
            "return {top: r.top, bottom: r.bottom, height: r.height,"
            "        shownTop: Math.max(0, l.top), shownBottom: Math.min(innerHeight, l.bottom)};",
            Json::array({xpath}));
        // A failed script call, as opposed to a null answer, carries its own error text.
        if (!place) return ::testing::AssertionFailure() << place.error();
        if (place->is_null()) return ::testing::AssertionFailure() << xpath << " is not there";
        const double top = (*place)["top"].get<double>();
        const double bottom = (*place)["bottom"].get<double>();
        const double shown_top = (*place)["shownTop"].get<double>();
        const double shown_bottom = (*place)["shownBottom"].get<double>();
        // Half a pixel of slack absorbs fractional layout: a top at 599.6 against a shown top of
        // 600 passes, as 599.6 >= 599.5; a zero height means the element is not laid out and
        // fails.
        if ((*place)["height"].get<double>() > 0 && top >= shown_top - 0.5 &&
            bottom <= shown_bottom + 0.5)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << xpath << " spans " << top << " to " << bottom << " px; the list shows "
               << shown_top << " to " << shown_bottom << " px";
    }

    // Scrolls the saved list so that the row of this conversation is its
    // last visible one.
    void row_at_bottom(int id) {
        // block 'end' puts the row's bottom edge at the list's bottom edge; the id goes in as a
        // string and is spliced into the attribute selector.
        ASSERT_OK(
            session_->execute("document.querySelector(`[data-saved-row=\"${arguments[0]}\"]`)"
                              ".scrollIntoView({block: 'end'}); return true;",
                              Json::array({std::to_string(id)})));
    }

    static std::string row_xpath(int id) {
        return "//*[@data-saved-row='" + std::to_string(id) + "']";
    }

    // Signs in and opens the one seeded conversation, without waiting for
    // what its detail view shows.
    void open_detail_of(const std::string& title) {
        // The title is spliced into a quoted XPath literal, so it must not contain an apostrophe.
        ASSERT_NO_FATAL_FAILURE(open_app(true));
        open_tab("saved");
        ASSERT_TRUE(wait_for_text(title, 20s)) << page_text();
        ASSERT_OK(session_->click("//*[normalize-space(text())='" + title + "']"));
    }

    // Only the file names of the folder's direct entries, sorted because directory order is
    // unspecified; a missing folder makes directory_iterator throw.
    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The colours the web view computed for every text field, drop-down list
// and list entry on screen: the text colour, and the background under it
// with every translucent layer laid over a white and over a black desktop.
// Answers [{name, text, white, black}] with the two contrast ratios.
const char* const kControlContrast = R"JS(
const parse = (c) => {
  const m = /rgba?\(([^)]*)\)/.exec(c);
  if (!m) return null;
  const p = m[1].split(',').map(Number);
  return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
};
const under = (el, desktop) => {
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const c = parse(getComputedStyle(e).backgroundColor);
    if (c && c.a > 0) { layers.push(c); if (c.a >= 1) break; }
  }
  let base = desktop;
  for (const t of layers.reverse()) {
    base = { r: t.r * t.a + base.r * (1 - t.a), g: t.g * t.a + base.g * (1 - t.a), b: t.b * t.a + base.b * (1 - t.a) };
  }
  return base;
};
const lum = ({ r, g, b }) => {
  const lin = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
const shown = (el) => el.getClientRects().length > 0;
const controls = [...document.querySelectorAll('input, select, textarea')]
  .filter((el) => !['checkbox', 'radio', 'range', 'file', 'hidden'].includes(el.type) && shown(el));
const all = controls.concat(...controls.filter((el) => el.tagName === 'SELECT').map((el) => [...el.options]));
return all.map((el) => {
  const text = parse(getComputedStyle(el).color);
  return {
    name: el.tagName.toLowerCase() + ':' + (el.getAttribute('aria-label') || el.placeholder || el.textContent),
    text: getComputedStyle(el).color,
    white: ratio(text, under(el, { r: 255, g: 255, b: 255 })),
    black: ratio(text, under(el, { r: 0, g: 0, b: 0 })),
  };
});
)JS";

// Channels on the 0 to 255 scale, kept as doubles so blended pixels keep their fractions.
struct Rgb {
    double r, g, b;
};

// Relative luminance by the same sRGB linearisation and weights as the lum function in
// kControlContrast: white (255, 255, 255) gives 1.0, black gives 0.
double luminance(const Rgb& c) {
    auto lin = [](double v) {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The lighter luminance over the darker, each plus 0.05, so argument order does not matter: white
// against black is 1.05 / 0.05 = 21, and the tests require at least 4.5.
double contrast(const Rgb& a, const Rgb& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// "rgb(r, g, b)" as the web view writes a computed colour.
Rgb parse_rgb(const std::string& css) {
    // Zero-initialised, so a colour that fails to parse reads as black.
    Rgb c{};
    // "%*[a(]" skips the run of 'a' and '(' after "rgb", so "rgb(" and "rgba(" both parse and any
    // alpha is ignored: "rgba(26, 26, 46, 0.5)" gives 26, 26, 46.
    std::sscanf(css.c_str(), "rgb%*[a(]%lf, %lf, %lf", &c.r, &c.g, &c.b);
    return c;
}

// The pixels of a PNG picture.
struct Picture {
    // Row-major bytes, stride bytes per row and channels bytes per pixel, 3 without alpha or 4
    // with it.
    std::vector<unsigned char> pixels;
    int width = 0, height = 0, stride = 0, channels = 0;

    static std::optional<Picture> decode(const std::string& png) {
        // Both the write and the close must succeed before the loader has a finished picture; a
        // partial PNG leaves picture empty.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        const bool written =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
        std::optional<Picture> picture;
        // The pixbuf belongs to the loader, so its pixels are copied out here before the loader is
        // released.
        if (GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
            picture.emplace();
            picture->width = gdk_pixbuf_get_width(pixbuf);
            picture->height = gdk_pixbuf_get_height(pixbuf);
            picture->stride = gdk_pixbuf_get_rowstride(pixbuf);
            picture->channels = gdk_pixbuf_get_n_channels(pixbuf);
            const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
            // The byte length stops at the last pixel of the last row, which can be shorter than a
            // full stride.
            picture->pixels.assign(data, data + gdk_pixbuf_get_byte_length(pixbuf));
        }
        // Releasing the loader also frees the pixbuf it owns; picture holds its own copy by now.
        g_object_unref(loader);
        return picture;
    }

    // The pixel at (x, y), laid over the given desktop colour where it is
    // translucent.
    Rgb at(int x, int y, double desktop) const {
        // No bounds check here: callers keep x below width and y below height, as the legibility
        // test asserts before each read.
        const unsigned char* p = pixels.data() + y * stride + x * channels;
        // Pixel (40, 40, 40) at alpha 128 over a white desktop 255: a is about 0.502, each channel
        // 40 * 0.502 + 255 * 0.498, about 147.
        const double a = channels == 4 ? p[3] / 255.0 : 1.0;
        return {p[0] * a + desktop * (1 - a), p[1] * a + desktop * (1 - a),
                p[2] * a + desktop * (1 - a)};
    }
};

// The seed exercises the Markdown writer: fractional seconds in created_at, a blank transcript
// line, indented and trailing spaces, a model given with a provider prefix and an answer with no
// model.
TEST_F(SavedSettings, ExportLandsInDownloadsWithTheExactMarkdownAndASecondUnderANumberedName) {
    ASSERT_NO_FATAL_FAILURE(seed(Json::array({
        {{"title", "Java Interview"},
         {"created_at", "2026-07-01 14:30:00.123456"},
         {"duration_seconds", 3661},
         {"transcript", "Them: Tell me about yourself.\n\n   You:  I build things.  \nplain line"},
         {"answers", Json::array({{{"question", "Why Java?"},
                                   {"answer", "**Types** and tools.\n- JVM"},
                                   {"model", "openai/gpt-oss-120b"}},
                                  {{"question", "Next?"}, {"answer", "Go."}, {"model", ""}}})}},
    })));
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    // The export itself must create the Downloads folder.
    ASSERT_FALSE(fs::exists(downloads()));
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("Java Interview", 20s)) << page_text();
    EXPECT_TRUE(page_text().find("Saved Conversations (1)") != std::string::npos) << page_text();
    ASSERT_OK(session_->click("//*[normalize-space(text())='Java Interview']"));
    ASSERT_TRUE(wait_for_text("Answers (2)", 20s)) << page_text();
    save_screenshot("saved-detail");

    // The date line as the web view writes 14:30:00.123 local time.
    const auto date = session_->execute(
        "return new Date(2026, 6, 1, 14, 30, 0, 123).toLocaleString(undefined, "
        "{year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit'});");
    ASSERT_TRUE(date.has_value() && date->is_string());
    // 3661 s is 1 h, 1 min and 1 s, written "1h 1m" without seconds; the blank transcript line and
    // the line's leading spaces are gone, lines before the last end in two spaces, the model shows
    // only its part after the slash, and the answer without a model gets no "via" line.
    const std::string expected =
        "# Java Interview\n\nDate: " + date->get<std::string>() +
        "  \nDuration: 1h 1m\n\n## Transcript\n\nThem: Tell me about yourself.  \n"
        "You:  I build things.  \nplain line\n\n## Questions & Answers\n\n"
        "### Q1: Why Java?\n**Types** and tools.\n- JVM\n_(via gpt-oss-120b)_\n\n"
        "### Q2: Next?\nGo.\n\n\n";
    // The detail header shows the same locale date as the file, followed by the duration.
    EXPECT_TRUE(page_text().find(date->get<std::string>() + " · 1h 1m") != std::string::npos)
        << page_text();

    ASSERT_OK(session_->click(button_xpath("↓ Download")));
    // The name carries the conversation's id, as the odd-id test shows with its record_id; the one
    // seeded conversation gets 1 here.
    const fs::path first = downloads() / "ostrel-1.md";
    // The file is written after the click returns, so the test polls until its content matches
    // exactly.
    ASSERT_TRUE(wait_until([&] { return read_file(first) == expected; }, 20s)) << read_file(first);
    EXPECT_TRUE(wait_for_text("✓ Saved as ostrel-1.md", 5s)) << page_text();
    EXPECT_TRUE(page_text().find(downloads().string() + "/ostrel-1.md") != std::string::npos)
        << page_text();

    ASSERT_OK(session_->click(button_xpath("↓ Download")));
    // A second export never overwrites: " (1)" goes in before the extension.
    const fs::path second = downloads() / "ostrel-1 (1).md";
    ASSERT_TRUE(wait_until([&] { return read_file(second) == expected; }, 20s))
        << read_file(second);
    EXPECT_EQ(read_file(first), expected);
    EXPECT_TRUE(wait_for_log("Download saved: " + second.string(), 10s));
    // The notice names the file that was written, not the first one.
    EXPECT_TRUE(wait_for_text("✓ Saved as ostrel-1 (1).md", 10s)) << page_text();
    EXPECT_TRUE(page_text().find(downloads().string() + "/ostrel-1 (1).md") != std::string::npos)
        << page_text();
    EXPECT_EQ(page_text().find("✓ Saved as ostrel-1.md"), std::string::npos) << page_text();
    // Sorted because directory order is unspecified; a space (0x20) sorts before '.' (0x2E), so
    // "ostrel-1 (1).md" comes first.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ostrel-1 (1).md", "ostrel-1.md"}));
}

TEST_F(SavedSettings, DownloadFromAnotherPageIsRefused) {
    // Only with the navigation policy off (a test driver's option) does
    // another page get into the view.
    ASSERT_NO_FATAL_FAILURE(close_app());
    // Set between close_app and start_app so the restarted application receives the flag.
    app_args_ = {"--allow-other-pages"};
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    ASSERT_NO_FATAL_FAILURE(open_app(false));
    // The web view is sent to a page of another origin, which starts a download.
    const std::string other = ai_server_->url() + "/health";
    ASSERT_OK(session_->post("/url", Json{{"url", other}}));
    ASSERT_OK(session_->execute(
        "const a = document.createElement('a');"
        "a.href = URL.createObjectURL(new Blob(['x'], {type: 'text/plain'}));"
        "a.download = 'evil.md'; document.body.appendChild(a); a.click(); return true;"));
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& m : log_messages())
                if (m.starts_with("Download refused: not started by the application's own page: "
                                  "blob:http://127.0.0.1"))
                    return true;
            return false;
        },
        10s));
    // A further pause so that a write arriving late would have landed before the check that the
    // file is absent.
    std::this_thread::sleep_for(patient(1s));
    EXPECT_FALSE(fs::exists(downloads() / "evil.md"));
}

TEST_F(SavedSettings, ExportOfAnIdWithALineBreakStaysOnThePageUnderASafeName) {
    // The newline in the record id must not reach the file name: "4\n6" becomes "ostrel-4_6.md".
    ASSERT_NO_FATAL_FAILURE(seed(Json::array({{{"title", "Odd Id"}, {"record_id", "4\n6"}}})));
    ASSERT_NO_FATAL_FAILURE(open_detail("Odd Id"));
    const auto origin = session_->execute("return location.origin;");
    ASSERT_TRUE(origin.has_value() && origin->is_string());

    ASSERT_OK(session_->click(button_xpath("↓ Download")));
    const fs::path saved = downloads() / "ostrel-4_6.md";
    ASSERT_TRUE(wait_until([&] { return read_file(saved).starts_with("# Odd Id\n"); }, 20s))
        << page_text();
    EXPECT_TRUE(wait_for_text("✓ Saved as ostrel-4_6.md", 10s)) << page_text();
    EXPECT_EQ(names_in(downloads()), std::vector<std::string>{"ostrel-4_6.md"});
    // Still our page, and its commands still reach the application.
    EXPECT_EQ(session_->execute("return location.origin;"), origin);
    EXPECT_TRUE(page_text().find("Odd Id") != std::string::npos) << page_text();
    // The shell's own answer for the folder matches the test home's Downloads, confirming where
    // the file went.
    EXPECT_EQ(session_->invoke("get_downloads_path"), ok(downloads().string()));
}

TEST_F(SavedSettings, ExportTellsWhyNothingWasSavedAndUsesAFolderNamedInOtherBytes) {
    ASSERT_NO_FATAL_FAILURE(seed(Json::array({{{"title", "No Folder"}}})));
    // A file where the Downloads folder would be made.
    write_file(downloads(), "not a folder");
    ASSERT_NO_FATAL_FAILURE(open_detail("No Folder"));

    ASSERT_OK(session_->click(button_xpath("↓ Download")));
    // The failure notice names the file it meant to write.
    ASSERT_TRUE(wait_for_text("✗ Couldn't save ostrel-1.md", 20s)) << page_text();
    save_screenshot("export-failed");
    EXPECT_TRUE(page_text().find("Failed to create downloads folder: ") != std::string::npos)
        << page_text();
    EXPECT_EQ(page_text().find("Saved as"), std::string::npos) << page_text();
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& m : log_messages())
                if (m.starts_with("Download refused: Failed to create downloads folder: "))
                    return true;
            return false;
        },
        10s));
    // The failed export left the file in the way untouched.
    EXPECT_EQ(read_file(downloads()), "not a folder");

    // The user's folder settings name a Downloads folder whose name is not
    // UTF-8: the download goes into that very folder.
    const std::string odd_name = std::string("T\xE9l\xE9") + "chargements";
    const fs::path odd = root_ / "home" / odd_name;
    fs::create_directories(odd);
    // The xdg-user-dirs file, with $HOME left for the reader to expand, points the download folder
    // at the oddly named one.
    write_file(root_ / "home" / ".config" / "user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"$HOME/" + odd_name + "\"\n");
    ASSERT_OK(session_->click(button_xpath("↓ Download")));
    ASSERT_TRUE(wait_for_text("✓ Saved as ostrel-1.md", 20s)) << page_text();
    EXPECT_TRUE(read_file(odd / "ostrel-1.md").starts_with("# No Folder\n"));
    EXPECT_EQ(names_in(odd), std::vector<std::string>{"ostrel-1.md"});
    // The web view reached the folder through a link of its own, gone again.
    EXPECT_TRUE(wait_until([&] { return fs::is_empty(app_dir_ / "download-links"); }, 10s));
    // No twin folder named by the text form of the path (U+FFFD for each odd byte).
    std::vector<std::string> twins;
    // Exactly one folder name containing "chargements" means no second folder was made from a
    // lossy text form of the path.
    for (const auto& name : names_in(root_ / "home"))
        if (name.find("chargements") != std::string::npos) twins.push_back(name);
    EXPECT_EQ(twins, std::vector<std::string>{odd_name});
}

TEST_F(SavedSettings, StealthSwitchDrivesTheWindowAndLogsViewerShowsTheRealLog) {
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    // Stealth off first: the window is normal, not kept above, listed in the taskbar and
    // resizable.
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s));
    EXPECT_FALSE(has_state("_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(fixed_size()) << property("WM_NORMAL_HINTS");
    open_tab("settings");
    ASSERT_TRUE(wait_for_text("Stealth Mode", 10s)) << page_text();
    save_screenshot("settings");

    // The first switch on the Settings tab is the stealth one; switching it on must keep the
    // window above, hide it from the taskbar, fix its size and store "1" under ostrel_stealth.
    ASSERT_OK(session_->click("//button[@role='switch']"));
    EXPECT_TRUE(wait_until([&] { return has_state("_NET_WM_STATE_ABOVE"); }, 10s))
        << property("_NET_WM_STATE");
    EXPECT_TRUE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(wait_until([&] { return fixed_size(); }, 10s)) << property("WM_NORMAL_HINTS");
    EXPECT_EQ(session_->execute("return localStorage.getItem('ostrel_stealth');"), Json("1"));

    // Switching it off must undo each of the three window changes.
    ASSERT_OK(session_->click("//button[@role='switch']"));
    EXPECT_TRUE(wait_until([&] { return !has_state("_NET_WM_STATE_ABOVE"); }, 10s))
        << property("_NET_WM_STATE");
    EXPECT_FALSE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(wait_until([&] { return !fixed_size(); }, 10s)) << property("WM_NORMAL_HINTS");

    // The logs viewer: the real log's path and its last 20 lines, with more
    // than 20 in the file.
    for (int i = 1; i <= 25; ++i) {
        ASSERT_EQ(session_->invoke("log_from_js", {{"message", "e2e line " + std::to_string(i)}}),
                  ok(nullptr));
    }
    ASSERT_OK(session_->click("//button[contains(., 'View Logs')]"));
    ASSERT_TRUE(wait_until([&] { return text_of("[data-log-path]") != "<none>"; }, 10s))
        << page_text();
    const fs::path log = app_dir_ / "logs" / "ostrel.log";
    EXPECT_EQ(text_of("[data-log-path]"), log.string());
    const auto shown = lines_of(text_of("[data-log-text]"));
    const auto file = lines_of(read_file(log));
    // Exactly 20 lines are shown; the file holds at least that many and usually more, as the
    // application logs too.
    ASSERT_EQ(shown.size(), 20u) << text_of("[data-log-text]");
    ASSERT_GE(file.size(), 20u);
    // The lines are the file's, in order, and were its last when they were read.
    auto start = std::search(file.begin(), file.end(), shown.begin(), shown.end());
    ASSERT_NE(start, file.end()) << text_of("[data-log-text]");
    EXPECT_NE(text_of("[data-log-text]").find("[JS] e2e line 25"), std::string::npos);
    EXPECT_EQ(text_of("[data-log-text]").find("[JS] e2e line 1\n"), std::string::npos);
}

TEST_F(SavedSettings, ShortcutChangedInTheEditorIsRegisteredAndRestoredAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    open_tab("settings");
    ASSERT_TRUE(wait_for_text("Keyboard Shortcuts", 10s)) << page_text();
    // The edit button of the toggleWindow row starts the capture.
    ASSERT_OK(session_->click("//*[@data-shortcut='toggleWindow']//button"));
    ASSERT_TRUE(wait_for_text("Press any key combination...", 10s)) << page_text();
    // xdotool keys only reach the window that has the keyboard.
    tool({"xdotool", "windowactivate", "--sync", window_});
    press("ctrl+alt+k");
    // The button shows the captured combination as "Ctrl+Alt + K".
    ASSERT_TRUE(wait_until(
        [&] { return text_of("[data-shortcut='toggleWindow'] button") == "Ctrl+Alt + K"; }, 10s))
        << page_text();
    // The stored record splits the combination into "mod" and "key".
    const auto stored = session_->execute(
        "return JSON.parse(localStorage.getItem('ostrel_shortcuts')).toggleWindow;");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["mod"], "Ctrl+Alt");
    EXPECT_EQ((*stored)["key"], "K");

    // The new combination toggles the window: the first press minimises, the second restores.
    press("ctrl+alt+k");
    ASSERT_TRUE(wait_until([&] { return minimised(); }, 10s)) << property("WM_STATE");
    press("ctrl+alt+k");
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s)) << property("WM_STATE");
    // The old combination is free again: pressing it changes nothing.
    press("ctrl+shift+x");
    // Nothing changing takes time to show, so the test waits before checking that the window is
    // still normal.
    std::this_thread::sleep_for(patient(500ms));
    EXPECT_TRUE(normal());

    // The record must be flushed to disk before the close, or the restarted page could read the
    // old shortcuts.
    ASSERT_NO_FATAL_FAILURE(wait_for_local_storage_on_disk({"ostrel_shortcuts"}));
    ASSERT_NO_FATAL_FAILURE(close_app());
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    ASSERT_NO_FATAL_FAILURE(find_window(60s));
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s));
    // Registered at page start from the stored record.
    ASSERT_TRUE(wait_until(
        [&] {
            press("ctrl+alt+k");
            return wait_until([&] { return minimised(); }, 1s);
        },
        20s))
        << property("WM_STATE");
    press("ctrl+alt+k");
    EXPECT_TRUE(wait_until([&] { return normal(); }, 10s)) << property("WM_STATE");
}

TEST_F(SavedSettings, TourFromTheSignInScreenShowsItsDemonstrationRecord) {
    ASSERT_NO_FATAL_FAILURE(open_app(false));
    // The tour starts from the sign-in screen, before any account is signed in.
    ASSERT_OK(session_->click(button_xpath("▶ Take a Tour")));
    ASSERT_TRUE(wait_for_text("Welcome to Ostrel", 10s)) << page_text();
    // The card moves to its new step's place within a frame or two: each
    // click waits for the step to show and settle.
    for (int step = 2; step <= 16; ++step) {
        ASSERT_OK(session_->click(button_xpath("Next →")));
        // The "N of 24" counter confirms each click advanced exactly one step.
        ASSERT_TRUE(wait_for_text(std::to_string(step) + " of 24", 10s)) << page_text();
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_TRUE(wait_for_text("Review a session", 10s)) << page_text();
    EXPECT_TRUE(page_text().find("16 of 24") != std::string::npos);
    // Step 16 shows the tour's demonstration record, not a real saved conversation.
    EXPECT_TRUE(page_text().find("Java Senior Interview — OOP & Concurrency") != std::string::npos)
        << page_text();
    save_screenshot("tour-step-16");
    // Closing the tour returns to the sign-in screen it was started from.
    ASSERT_OK(session_->click("//button[@aria-label='Close tour']"));
    EXPECT_TRUE(wait_for_text("Welcome back", 10s)) << page_text();
}

TEST_F(SavedSettings, DropDownListsAndFieldsAreLegibleInBothThemesAtEveryOpacity) {
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    // Each theme is checked at both opacities, giving four screenshots and contrast checks.
    for (const std::string theme : {"Dark", "Light"}) {
        open_tab("settings");
        ASSERT_TRUE(
            wait_until([&] { return session_->find(button_xpath(theme)).has_value(); }, 10s));
        ASSERT_OK(session_->click(button_xpath(theme)));
        // The select's text colour for each theme; seeing it computed proves the theme took effect
        // before any check.
        const std::string main_text = theme == "Dark" ? "rgb(232, 233, 237)" : "rgb(26, 26, 46)";
        open_tab("session");
        ASSERT_TRUE(wait_until(
            [&] {
                auto colour = session_->execute(
                    "const s = document.querySelector('select'); "
                    "return s ? getComputedStyle(s).color : null;");
                return colour && *colour == Json(main_text);
            },
            10s))
            << theme;
        for (const bool see_through : {false, true}) {
            const std::string name = "session-" + std::string(theme == "Dark" ? "dark" : "light") +
                                     (see_through ? "-see-through" : "");
            // The opacity button toggles: its label "●" means opaque and "👁" see-through, so only
            // the second pass clicks it.
            if (see_through) ASSERT_OK(session_->click("//button[@aria-label='Opacity']"));
            ASSERT_TRUE(wait_until(
                [&] { return text_of("[aria-label='Opacity']") == (see_through ? "👁" : "●"); },
                10s));
            save_screenshot(name);

            // The colours the web view computed.
            auto controls = session_->execute(kControlContrast);
            ASSERT_TRUE(controls.has_value()) << controls.error();
            std::set<std::string> names;
            for (const auto& control : *controls) {
                names.insert(control["name"].get<std::string>());
                EXPECT_GE(control["white"].get<double>(), 4.5) << name << ' ' << control.dump();
                EXPECT_GE(control["black"].get<double>(), 4.5) << name << ' ' << control.dump();
            }
            // Named by aria-label, else placeholder, else text, so missing names mean a list or
            // field was not checked at all.
            for (const std::string list : {"Answer style", "Experience level", "Question type"}) {
                EXPECT_TRUE(names.contains("select:" + list)) << name << ' ' << controls->dump();
            }
            EXPECT_TRUE(names.contains("option:🔴 Advanced")) << controls->dump();
            EXPECT_TRUE(names.contains(
                "input:Session context: Java, Spring Boot, microservices... (optional)"))
                << controls->dump();

            // What the window really draws inside each list, beside its text:
            // the desktop's own widget background would show here.
            auto boxes = session_->execute(
                "return [...document.querySelectorAll('select')].map((s) => {"
                "  const r = s.getBoundingClientRect();"
                "  return {x: r.left, y: r.top, h: r.height, text: getComputedStyle(s).color,"
                "          scale: devicePixelRatio};"
                "});");
            ASSERT_TRUE(boxes.has_value()) << boxes.error();
            // Exactly three drop-down lists, matching the three names checked above.
            ASSERT_EQ(boxes->size(), 3u);
            auto png = session_->screenshot();
            ASSERT_TRUE(png.has_value()) << png.error();
            auto picture = Picture::decode(*png);
            ASSERT_TRUE(picture.has_value());
            for (const auto& box : *boxes) {
                const double scale = box["scale"].get<double>();
                // Samples 2.5 CSS pixels inside the left edge, at mid height, scaled: x 100, y 40,
                // height 30 at scale 2 gives pixel (205, 110).
                const int x = static_cast<int>((box["x"].get<double>() + 2.5) * scale);
                const int y =
                    static_cast<int>((box["y"].get<double>() + box["h"].get<double>() / 2) * scale);
                ASSERT_LT(x, picture->width);
                ASSERT_LT(y, picture->height);
                const Rgb text = parse_rgb(box["text"].get<std::string>());
                // A translucent pixel is laid over a black and over a white desktop, the two
                // extremes the window can sit on.
                for (const double desktop : {0.0, 255.0}) {
                    const Rgb drawn = picture->at(x, y, desktop);
                    EXPECT_GE(contrast(text, drawn), 4.5)
                        << name << " at " << x << ',' << y << ": drawn " << drawn.r << ','
                        << drawn.g << ',' << drawn.b << " under " << box["text"];
                }
            }
        }
        // Puts opacity back to opaque so the next theme's first pass starts opaque as its label
        // check expects.
        ASSERT_OK(session_->click("//button[@aria-label='Opacity']"));
    }
}

TEST_F(SavedSettings, SavedListSaysLoadingAndFailedAndNeverThatThereAreNone) {
    ASSERT_NO_FATAL_FAILURE(seed_dana_calls(47));
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    // The badge count arrives before the list is opened, so later checks can tell a known 47 from
    // a false empty list.
    ASSERT_TRUE(wait_until([&] { return saved_badge() == "47"; }, 20s)) << page_text();
    const std::string empty = "No saved conversations yet";

    // The first page does not come.
    behave({{"method", "GET"}, {"path", "/conversations/list"}, {"hang", true}, {"times", 1}});
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("Loading saved conversations...", 10s)) << page_text();
    // While loading, the heading keeps the known count and the page never claims the list is
    // empty.
    EXPECT_NE(page_text().find("Saved Conversations (47)"), std::string::npos) << page_text();
    EXPECT_EQ(page_text().find(empty), std::string::npos) << page_text();
    save_screenshot("saved-loading");

    // It fails: with the server's reason, then as an HTML error page.
    behave({{"method", "GET"},
            {"path", "/conversations/list"},
            {"status", 500},
            {"detail", "Database unavailable"},
            {"times", 1}});
    // Leaving the tab and coming back makes the page request the list again.
    open_tab("session");
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("Database unavailable", 20s)) << page_text();
    EXPECT_NE(page_text().find("Couldn't load saved conversations."), std::string::npos);
    EXPECT_EQ(page_text().find(empty), std::string::npos) << page_text();
    save_screenshot("saved-load-failed");
    behave({{"method", "GET"},
            {"path", "/conversations/list"},
            {"status", 502},
            {"body", "<html><body><h1>502 Bad Gateway</h1></body></html>"},
            {"times", 1}});
    // Counting list requests shows the Retry click reached the server before the page's message is
    // checked.
    const auto lists = [&] { return ai_server_->requests_to("GET", "/conversations/list").size(); };
    const auto before = lists();
    ASSERT_OK(session_->click(button_xpath("Retry")));
    ASSERT_TRUE(wait_until([&] { return lists() == before + 1; }, 20s));
    ASSERT_TRUE(wait_for_text("Couldn't load saved conversations.", 20s)) << page_text();
    // An HTML error body gives only the generic message, and the earlier reason is gone.
    EXPECT_EQ(page_text().find("Database unavailable"), std::string::npos) << page_text();
    EXPECT_EQ(page_text().find(empty), std::string::npos) << page_text();

    // Retry, answered: the newest page and the rest to load.
    ASSERT_OK(session_->click(button_xpath("Retry")));
    ASSERT_TRUE(wait_for_text("Dana call 47", 20s)) << page_text();
    EXPECT_EQ(page_text().find("Couldn't load"), std::string::npos) << page_text();
    // 47 conversations with a first page of 20 leave 47 - 20 = 27 older.
    EXPECT_NE(page_text().find("Load more (27 older)"), std::string::npos) << page_text();

    // A failed delete and a failed load more say so on this tab.
    behave({{"method", "DELETE"},
            {"path", "/conversations/*"},
            {"status", 500},
            {"detail", "Database is read-only"},
            {"times", 1}});
    // The first Delete button belongs to the newest row, and Yes confirms it.
    ASSERT_OK(session_->click("(//button[@title='Delete'])[1]"));
    ASSERT_OK(session_->click(button_xpath("Yes")));
    ASSERT_TRUE(wait_until([&] { return text_of("[data-saved-error]") != "<none>"; }, 20s))
        << page_text();
    EXPECT_NE(text_of("[data-saved-error]").find("Database is read-only"), std::string::npos);
    // After the failed delete the row stays in the list.
    EXPECT_NE(page_text().find("Dana call 47"), std::string::npos);
    save_screenshot("saved-delete-failed");
    // Load more asks for the page before the oldest loaded, under /conversations/list/before/.
    behave({{"method", "GET"},
            {"path", "/conversations/list/before/*"},
            {"status", 503},
            {"detail", "Try again later"},
            {"times", 1}});
    ASSERT_OK(session_->click(button_xpath("Load more (27 older)")));
    ASSERT_TRUE(wait_until(
        [&] { return text_of("[data-saved-error]").find("Try again later") != std::string::npos; },
        20s))
        << page_text();
    // After a failed load more the button still offers the same 27, so nothing was lost or counted
    // twice.
    EXPECT_NE(page_text().find("Load more (27 older)"), std::string::npos) << page_text();
}

TEST_F(SavedSettings, FailedActionsAtTheBottomOfALongListSayWhyInViewAndTheControlStillWorks) {
    ASSERT_NO_FATAL_FAILURE(seed_dana_calls(47));
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("Load more (27 older)", 20s)) << page_text();
    const std::string message = "//*[@data-saved-error]";
    const std::string load_more = button_xpath("Load more (27 older)");
    // Waits up to 10 s for the element to scroll into the shown part of the list, since the page
    // may scroll after the message appears.
    const auto shown = [&](const std::string& xpath) {
        return wait_until([&] { return static_cast<bool>(in_view(xpath)); }, 10s);
    };

    // Load more, at the end of the list scrolled to its bottom, fails.
    ASSERT_OK(
        session_->execute("const l = document.querySelector('[data-demo=\"demo-saved-list\"]');"
                          "l.scrollTop = l.scrollHeight; return true;"));
    ASSERT_TRUE(in_view(load_more));
    behave({{"method", "GET"},
            {"path", "/conversations/list/before/*"},
            {"status", 503},
            {"detail", "Try again later"},
            {"times", 1}});
    ASSERT_OK(session_->click(load_more));
    ASSERT_TRUE(wait_until([&] { return text_of("[data-saved-error]") != "<none>"; }, 20s))
        << page_text();
    EXPECT_TRUE(shown(message)) << in_view(message).message();
    EXPECT_NE(text_of("[data-saved-error]").find("Try again later"), std::string::npos);
    EXPECT_TRUE(in_view(load_more));
    save_screenshot("saved-load-more-failed");
    ASSERT_OK(session_->click(load_more));
    // The second page loads calls 27 down to 8, 20 more, so call 8 is now the last row and the
    // error is cleared.
    ASSERT_TRUE(wait_for_text("Dana call 8", 20s)) << page_text();
    EXPECT_EQ(text_of("[data-saved-error]"), "<none>");

    // The delete of the last row, at the bottom of the list, fails.
    ASSERT_NO_FATAL_FAILURE(row_at_bottom(8));
    behave({{"method", "DELETE"},
            {"path", "/conversations/*"},
            {"status", 500},
            {"detail", "Database is read-only"},
            {"times", 1}});
    ASSERT_OK(session_->click(row_xpath(8) + "//button[@title='Delete']"));
    ASSERT_OK(session_->click(row_xpath(8) + "//button[normalize-space(.)='Yes']"));
    ASSERT_TRUE(wait_until([&] { return text_of("[data-saved-error]") != "<none>"; }, 20s))
        << page_text();
    EXPECT_TRUE(shown(message)) << in_view(message).message();
    EXPECT_NE(text_of("[data-saved-error]").find("Database is read-only"), std::string::npos);
    EXPECT_TRUE(in_view(row_xpath(8) + "//button[@title='Delete']"));
    save_screenshot("saved-delete-failed-at-bottom");
    // The failing behaviour was for one request, so the second delete goes through and removes the
    // row.
    ASSERT_OK(session_->click(row_xpath(8) + "//button[@title='Delete']"));
    ASSERT_OK(session_->click(row_xpath(8) + "//button[normalize-space(.)='Yes']"));
    ASSERT_TRUE(wait_until([&] { return !session_->find(row_xpath(8)).has_value(); }, 20s))
        << page_text();
    EXPECT_EQ(text_of("[data-saved-error]"), "<none>");

    // Opening the row now last fails with a server error.
    ASSERT_NO_FATAL_FAILURE(row_at_bottom(9));
    // No detail in this answer, so the page shows an error of its own.
    behave({{"method", "GET"}, {"path", "/conversations/9"}, {"status", 500}, {"times", 1}});
    const std::string title_9 = row_xpath(9) + "//*[normalize-space(text())='Dana call 9']";
    ASSERT_OK(session_->click(title_9));
    ASSERT_TRUE(wait_until([&] { return text_of("[data-saved-error]") != "<none>"; }, 20s))
        << page_text();
    EXPECT_TRUE(shown(message)) << in_view(message).message();
    EXPECT_TRUE(in_view(title_9));
    // The row still works after the failure: the second click opens its detail view.
    ASSERT_OK(session_->click(title_9));
    ASSERT_TRUE(wait_for_text("← Back", 20s)) << page_text();
    ASSERT_OK(session_->click(button_xpath("← Back")));
    ASSERT_TRUE(wait_for_text("Dana call 10", 20s)) << page_text();

    // Opening fails because the sign-in has expired and the server cannot
    // renew it just now.
    ASSERT_NO_FATAL_FAILURE(row_at_bottom(10));
    // Every token is expired, and with no "times" every refresh fails until behaviours are
    // cleared.
    ASSERT_OK(ai_server_->control("POST", "expire-tokens"));
    behave({{"method", "POST"},
            {"path", "/auth/refresh"},
            {"status", 500},
            {"detail", "Sign-in service unavailable"}});
    const std::string title_10 = row_xpath(10) + "//*[normalize-space(text())='Dana call 10']";
    ASSERT_OK(session_->click(title_10));
    ASSERT_TRUE(wait_until([&] { return text_of("[data-saved-error]") != "<none>"; }, 20s))
        << page_text();
    EXPECT_TRUE(shown(message)) << in_view(message).message();
    // A refresh attempt shows the page tried to renew the sign-in before giving up.
    EXPECT_FALSE(ai_server_->requests_to("POST", "/auth/refresh").empty());
    save_screenshot("saved-open-failed");
    // Once the server renews sign-ins again, the same row opens.
    ASSERT_OK(ai_server_->control("DELETE", "behaviours"));
    ASSERT_OK(session_->click(title_10));
    ASSERT_TRUE(wait_for_text("← Back", 20s)) << page_text();
}

TEST_F(SavedSettings, AHugeAnswerShowsItsBeginningWrappedAndSaysThatTheRestWasCut) {
    // 10 MB in one unbroken word (the relay hands over at most 16 MiB).
    ASSERT_NO_FATAL_FAILURE(seed(Json::array({
        {{"title", "Huge answer"},
         {"answers",
          Json::array(
              {{{"question", "Why?"}, {"answer", std::string(10'000'000, 'x')}, {"model", ""}}})}},
    })));
    ASSERT_NO_FATAL_FAILURE(open_detail_of("Huge answer"));
    // Up to 120 s, as the 10,000,000-character answer travels through the relay before the page
    // renders it.
    ASSERT_TRUE(wait_until([&] { return text_of("[data-answer-cut]") != "<none>"; }, 120s))
        << text_of("[data-demo='demo-saved-list']");
    EXPECT_EQ(text_of("[data-answer-cut]"),
              "Answer cut: showing the first 100,000 of 10,000,000 characters.");
    // The page renders only the first 100,000 characters of the answer.
    EXPECT_EQ(text_of("[data-answer-text]"), std::string(100'000, 'x'));
    // The word wraps inside the card instead of running off to the side.
    const auto width = session_->execute(
        "const e = document.querySelector('[data-answer-text]');"
        "return [e.scrollWidth, e.clientWidth, document.documentElement.scrollWidth, innerWidth];");
    ASSERT_TRUE(width.has_value()) << width.error();
    EXPECT_LE((*width)[0].get<double>(), (*width)[1].get<double>()) << width->dump();
    EXPECT_LE((*width)[2].get<double>(), (*width)[3].get<double>()) << width->dump();
    save_screenshot("saved-huge-answer");
}

TEST_F(SavedSettings, TheNextAccountNeverSeesThePreviousAccountsConversations) {
    Json conversations = Json::array();
    for (int i = 1; i <= 47; ++i) {
        conversations.push_back(
            {{"title", "Dana call " + std::to_string(i)}, {"created_at", "2026-07-01 14:30:00"}});
    }
    ASSERT_NO_FATAL_FAILURE(seed(conversations));
    ASSERT_OK(ai_server_->control(
        "POST", "accounts",
        {{"email", "omar@example.com"}, {"password", "omar-pass-2"}, {"display_name", "Omar"}}));
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("Dana call 47", 20s)) << page_text();
    ASSERT_OK(session_->click("//*[normalize-space(text())='Dana call 47']"));
    ASSERT_TRUE(wait_for_text("← Back", 20s)) << page_text();
    // The badge still shows the first account's 47 before the switch.
    EXPECT_EQ(saved_badge(), "47");

    // Every list request of the next account fails: the count at sign-in too.
    behave({{"method", "GET"}, {"path", "/conversations/list"}, {"status", 500}, {"times", 2}});
    ASSERT_NO_FATAL_FAILURE(switch_account("omar@example.com", "omar-pass-2"));
    ASSERT_TRUE(wait_until(
        [&] { return ai_server_->requests_to("GET", "/conversations/list").size() >= 2; }, 20s));
    // No badge rather than the previous account's stale 47.
    EXPECT_EQ(saved_badge(), "<none>") << page_text();
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("Couldn't load saved conversations.", 20s)) << page_text();
    // The count is unknown: the heading shows no number rather than a false 0.
    EXPECT_NE(page_text().find("Saved Conversations\n"), std::string::npos) << page_text();
    EXPECT_EQ(page_text().find("Saved Conversations ("), std::string::npos) << page_text();
    EXPECT_EQ(page_text().find("Dana call"), std::string::npos) << page_text();
    save_screenshot("saved-next-account-failed");

    // Slow: the next account's own list is on its way.
    behave({{"method", "GET"}, {"path", "/conversations/list"}, {"hang", true}, {"times", 1}});
    open_tab("session");
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("Loading saved conversations...", 10s)) << page_text();
    EXPECT_EQ(page_text().find("Dana call"), std::string::npos) << page_text();

    // Answered: the account has none.
    ASSERT_OK(ai_server_->control("DELETE", "behaviours"));
    open_tab("session");
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("No saved conversations yet. Stop a session and click Save.", 20s))
        << page_text();
    EXPECT_EQ(page_text().find("Dana call"), std::string::npos) << page_text();
}

}  // namespace
}  // namespace ostrel::testing
