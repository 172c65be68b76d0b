#pragma once
// Test doubles for window control: a window that records the requests it gets,
// a global-shortcut plug-in that records registrations, and an application
// handle that holds them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/app_handle.hpp"

namespace ostrel::testing {

// Records each request as text ("set_always_on_top(true)", "minimize", ...)
// in the order made. A request named in `refuse` answers an error (and changes
// nothing); the others change the window's state as a real window would.
class RecordingWindow : public WindowHandle {
public:
    explicit RecordingWindow(std::string label = "overlay") : label_(std::move(label)) {}

    std::vector<std::string> requests;
    std::set<std::string> refuse;  // request names: "set_always_on_top", "is_visible", ...

    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::uintptr_t handle = 0x2a00001;

    std::string label() const override { return label_; }
    Status set_always_on_top(bool on) override;
    Status set_skip_taskbar(bool skip) override;
    Status set_resizable(bool resizable) override;
    Status minimize() override;
    Status unminimize() override;
    Status show() override;
    Status set_focus() override;
    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<std::uintptr_t> native_handle() override;

private:
    // Records the request; the error answer when it is refused.
    Status note(const std::string& name, const std::string& text);
    std::string label_;
};

class RecordingShortcuts : public GlobalShortcuts {
public:
    std::vector<std::string> calls;  // "unregister_all", "register Control+Shift+KeyX"
    bool refuse_register = false;
    bool refuse_unregister = false;
    // What is registered now, with its handler.
    std::map<std::string, ShortcutHandler> registered;
    std::optional<Shortcut> last_shortcut;

    Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;
    Status unregister_all() override;

    // Delivers an event to the handler of the registered combination.
    bool deliver(const Shortcut& shortcut, ShortcutState state);
};

// "Control+Shift+Alt+Super+KeyX" style text of a shortcut.
std::string describe_shortcut(const Shortcut& shortcut);

class WindowApp : public AppHandle {
public:
    std::map<std::string, WindowHandle*, std::less<>> windows;
    RecordingShortcuts shortcuts;

    void emit(std::string_view, const Json&) override {}
    WindowHandle* get_window(std::string_view label) override;
    std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
    GlobalShortcuts& global_shortcuts() override { return shortcuts; }
};

}  // namespace ostrel::testing
