/*
 * Maps W3C key codes and modifier bits to X keysyms and masks, and holds system-wide shortcuts as
 * passive key grabs on the root window. grab turns the code into a keycode, rejects a keycode and
 * mask pair it already holds, then grabs four lock variants under a temporary error handler to
 * learn whether another client refused the grab. interpret turns the caller's root-window key
 * events into one Pressed and one Released per physical press, using a per-grab pressed flag.
 * ungrab_all releases the same four variants and runs on destruction.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include "shell/x11_key_grabber.hpp"

#include <mutex>
#include <string>

namespace ostrel::shell {

std::optional<X11KeySym> keysym_for_code(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
        // Relies on XK_a..XK_z being consecutive: "KeyC" gives XK_a + 2, the lowercase keysym,
        // which XKeysymToKeycode maps to the physical key.
        return XK_a + (code[3] - 'A');
    }
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
        return XK_0 + (code[5] - '0');
    }
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        int number = 0;
        for (char c : code.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + (c - '0');
        }
        // "F12" gives number 12, so XK_F1 + 11; "F05" and "F0" fail the leading-digit check, and
        // "F25" fails the range check.
        if (number >= 1 && number <= 24 && code[1] != '0') return XK_F1 + (number - 1);
        return std::nullopt;
    }
    // Looked up by a linear scan; a code not in this table gives nothing.
    static constexpr std::pair<std::string_view, X11KeySym> kNamed[] = {
        {"Space", XK_space},
        {"Quote", XK_apostrophe},
        {"Comma", XK_comma},
        {"Minus", XK_minus},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"Semicolon", XK_semicolon},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"Backslash", XK_backslash},
        {"BracketRight", XK_bracketright},
        {"Backquote", XK_grave},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Escape", XK_Escape},
        {"Tab", XK_Tab},
        {"Enter", XK_Return},
        {"Delete", XK_Delete},
        {"Backspace", XK_BackSpace},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"Insert", XK_Insert},
    };
    for (const auto& [name, keysym] : kNamed) {
        if (code == name) return keysym;
    }
    return std::nullopt;
}

unsigned int x11_modifier_mask(unsigned modifiers) {
    unsigned int mask = 0;
    if (modifiers & static_cast<unsigned>(Modifier::Control)) mask |= ControlMask;
    if (modifiers & static_cast<unsigned>(Modifier::Shift)) mask |= ShiftMask;
    // Alt becomes Mod1 and Super becomes Mod4; any other bits in modifiers are dropped.
    if (modifiers & static_cast<unsigned>(Modifier::Alt)) mask |= Mod1Mask;
    if (modifiers & static_cast<unsigned>(Modifier::Super)) mask |= Mod4Mask;
    return mask;
}

namespace {

// Masks event state in interpret, so Caps Lock, Num Lock and other bits don't spoil the comparison
// with a grab's mask.
constexpr unsigned int kRelevantMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// X reports a refused grab asynchronously, as an error event; a temporary
// handler catches it while we wait for the server with XSync. The handler is
// process-wide, so grabs take turns.
std::mutex g_trap_mutex;
bool g_trapped_access = false;
int (*g_previous_handler)(Display*, XErrorEvent*) = nullptr;

int trap_error(Display* display, XErrorEvent* error) {
    // BadAccess is the server's answer when another client holds the combination; it is recorded
    // and swallowed, and any other error goes to the handler installed before.
    if (error->error_code == BadAccess) {
        g_trapped_access = true;
        return 0;
    }
    return g_previous_handler != nullptr ? g_previous_handler(display, error) : 0;
}

}  // namespace

X11KeyGrabber::X11KeyGrabber(Display* display)
    : display_(display), root_(DefaultRootWindow(display)) {
    // Held keys then repeat presses only, without releases in between.
    Bool supported = False;
    // Without this, auto-repeat sends a release before each repeated press, and interpret would
    // report every repeat as a new press.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
}

X11KeyGrabber::~X11KeyGrabber() {
    ungrab_all();
}

unsigned int X11KeyGrabber::lock_masks() const {
    // Num Lock sits on whichever modifier holds its key code.
    unsigned int num_lock = 0;
    const KeyCode num_lock_code = XKeysymToKeycode(display_, XK_Num_Lock);
    // Gives 0 when Num Lock has no keycode or sits on no modifier; grab's variants then repeat 0
    // and LockMask, which is harmless.
    if (XModifierKeymap* map = XGetModifierMapping(display_)) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (num_lock_code != 0 &&
                    map->modifiermap[modifier * map->max_keypermod + k] == num_lock_code) {
                    num_lock = 1u << modifier;
                }
            }
        }
        XFreeModifiermap(map);
    }
    return num_lock;
}

Status X11KeyGrabber::grab(const Shortcut& shortcut) {
    auto keysym = keysym_for_code(shortcut.code);
    if (!keysym) return std::unexpected("Unsupported key code: " + shortcut.code);
    const KeyCode keycode = XKeysymToKeycode(display_, *keysym);
    // 0 means no key on the current keyboard map produces the keysym.
    if (keycode == 0) return std::unexpected("The keyboard has no key for " + shortcut.code);
    const unsigned int mask = x11_modifier_mask(shortcut.modifiers);
    for (const auto& grab : grabs_) {
        if (grab.keycode == keycode && grab.mask == mask) {
            return std::unexpected(std::string("The key combination is already registered"));
        }
    }
    const unsigned int num_lock = lock_masks();
    const unsigned int variants[] = {0, LockMask, num_lock, LockMask | num_lock};

    bool refused = false;
    {
        std::lock_guard lock(g_trap_mutex);
        // Flushes earlier requests first, so their errors reach the previous handler and not this
        // trap.
        XSync(display_, False);
        g_trapped_access = false;
        g_previous_handler = XSetErrorHandler(trap_error);
        for (unsigned int extra : variants) {
            XGrabKey(display_, keycode, mask | extra, root_, False, GrabModeAsync, GrabModeAsync);
        }
        // Waits for the server to process the grabs, so any BadAccess arrives while trap_error is
        // still installed.
        XSync(display_, False);
        XSetErrorHandler(g_previous_handler);
        g_previous_handler = nullptr;
        refused = g_trapped_access;
    }
    if (refused) {
        // Release the variants that did succeed.
        for (unsigned int extra : variants) XUngrabKey(display_, keycode, mask | extra, root_);
        XSync(display_, False);
        return std::unexpected(
            std::string("The key combination is already taken by another program"));
    }
    grabs_.push_back({shortcut, keycode, mask, false});
    return {};
}

void X11KeyGrabber::ungrab_all() {
    if (grabs_.empty()) return;
    const unsigned int num_lock = lock_masks();
    for (const auto& grab : grabs_) {
        // Releases the same four lock variants grab made, with the Num Lock mask read again now.
        for (unsigned int extra : {0u, static_cast<unsigned int>(LockMask), num_lock,
                                   static_cast<unsigned int>(LockMask) | num_lock}) {
            XUngrabKey(display_, grab.keycode, grab.mask | extra, root_);
        }
    }
    grabs_.clear();
    XSync(display_, False);
}

std::optional<X11KeyGrabber::Match> X11KeyGrabber::interpret(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return std::nullopt;
    const XKeyEvent& key = event.xkey;
    for (auto& grab : grabs_) {
        if (grab.keycode != key.keycode) continue;
        if (event.type == KeyPress) {
            // For example, Ctrl+Shift+A pressed with Caps Lock on: LockMask is masked off, leaving
            // ControlMask | ShiftMask, which matches.
            if ((key.state & kRelevantMask) != grab.mask) continue;
            // With detectable auto-repeat, a held key sends repeated presses and no releases, so
            // the flag stays set until the real release.
            if (grab.pressed) return std::nullopt;  // auto-repeat
            grab.pressed = true;
            return Match{grab.shortcut, ShortcutState::Pressed};
        }
        // The release of the key ends the press, whichever modifiers are
        // still down by then.
        if (!grab.pressed) continue;
        grab.pressed = false;
        return Match{grab.shortcut, ShortcutState::Released};
    }
    return std::nullopt;
}

}  // namespace ostrel::shell
