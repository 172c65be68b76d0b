/*
 * Implements the recording doubles. Each window request goes first through note, which logs its
 * text and fails for names in refuse; only when that succeeds does a setter change its field, and
 * the queries return the stored field. Shortcut registrations are keyed by the text from
 * describe_shortcut, so deliver finds a handler only when the modifiers and code give the same
 * text as at registration.
 */
#include "support/window_doubles.hpp"

namespace ostrel::testing {

Status RecordingWindow::note(const std::string& name, const std::string& text) {
    requests.push_back(text);
    // The request is logged before the refusal check, so refused requests still appear in
    // requests.
    if (refuse.contains(name)) return std::unexpected(name + " was refused");
    return {};
}

namespace {
const char* flag(bool value) {
    return value ? "true" : "false";
}
}  // namespace

Status RecordingWindow::set_always_on_top(bool on) {
    auto status = note("set_always_on_top", std::string("set_always_on_top(") + flag(on) + ")");
    if (status) always_on_top = on;
    return status;
}

Status RecordingWindow::set_skip_taskbar(bool skip) {
    auto status = note("set_skip_taskbar", std::string("set_skip_taskbar(") + flag(skip) + ")");
    if (status) skip_taskbar = skip;
    return status;
}

Status RecordingWindow::set_resizable(bool value) {
    auto status = note("set_resizable", std::string("set_resizable(") + flag(value) + ")");
    if (status) resizable = value;
    return status;
}

Status RecordingWindow::minimize() {
    auto status = note("minimize", "minimize");
    // A successful minimize also clears focused; unminimize leaves focused false until set_focus
    // succeeds.
    if (status) {
        minimized = true;
        focused = false;
    }
    return status;
}

Status RecordingWindow::unminimize() {
    auto status = note("unminimize", "unminimize");
    if (status) minimized = false;
    return status;
}

Status RecordingWindow::show() {
    auto status = note("show", "show");
    if (status) visible = true;
    return status;
}

Status RecordingWindow::set_focus() {
    auto status = note("set_focus", "set_focus");
    if (status) focused = true;
    return status;
}

Result<bool> RecordingWindow::is_visible() {
    auto status = note("is_visible", "is_visible");
    // A refused query passes on the refusal text from note instead of the stored value.
    if (!status) return std::unexpected(status.error());
    return visible;
}

Result<bool> RecordingWindow::is_minimized() {
    auto status = note("is_minimized", "is_minimized");
    if (!status) return std::unexpected(status.error());
    return minimized;
}

Result<std::uintptr_t> RecordingWindow::native_handle() {
    auto status = note("native_handle", "native_handle");
    if (!status) return std::unexpected(status.error());
    return handle;
}

std::string describe_shortcut(const Shortcut& shortcut) {
    std::string text;
    // The fixed order sets the text whatever the bit order. For example, modifiers Shift|Control
    // with code "KeyX" give "Control+Shift+KeyX".
    const std::pair<Modifier, const char*> names[] = {{Modifier::Control, "Control"},
                                                      {Modifier::Shift, "Shift"},
                                                      {Modifier::Alt, "Alt"},
                                                      {Modifier::Super, "Super"}};
    for (const auto& [modifier, name] : names) {
        if (shortcut.modifiers & static_cast<unsigned>(modifier)) {
            text += name;
            text += '+';
        }
    }
    return text + shortcut.code;
}

Status RecordingShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    calls.push_back("register " + describe_shortcut(shortcut));
    // The call is logged even when refused, and a refused registration leaves registered and
    // last_shortcut unchanged.
    if (refuse_register) return std::unexpected("the combination is held by another client");
    // Registering a combination with the same text again replaces the earlier handler.
    registered[describe_shortcut(shortcut)] = std::move(handler);
    last_shortcut = shortcut;
    return {};
}

Status RecordingShortcuts::unregister_all() {
    calls.push_back("unregister_all");
    if (refuse_unregister) return std::unexpected("unregistering failed");
    registered.clear();
    return {};
}

bool RecordingShortcuts::deliver(const Shortcut& shortcut, ShortcutState state) {
    auto it = registered.find(describe_shortcut(shortcut));
    // False when no handler matches, for example after unregister_all has cleared registered.
    if (it == registered.end()) return false;
    it->second(shortcut, state);
    return true;
}

WindowHandle* WindowApp::get_window(std::string_view label) {
    // The windows map uses std::less<>, so the string_view label is looked up directly; an unknown
    // label gives nullptr.
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

}  // namespace ostrel::testing
