#pragma once
// System-wide key combinations on X11: passive key grabs on the root window.

#include <optional>
#include <string_view>
#include <vector>

#include "main/app_handle.hpp"

// Xlib's own names, declared here without Xlib.h, whose macro Status would
// clash with ours.
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace ostrel::shell {

using X11KeySym = unsigned long;

// The X keysym for a W3C key code ("KeyX" → XK_x, "Digit0" → XK_0,
// "ArrowUp" → XK_Up, ...); nothing for a code without one.
std::optional<X11KeySym> keysym_for_code(std::string_view code);

// The X modifier mask for a set of Modifier bits.
unsigned int x11_modifier_mask(unsigned modifiers);

class X11KeyGrabber {
public:
    // Grabs on the default root window of the display, which the caller
    // keeps open and whose events the caller reads.
    explicit X11KeyGrabber(Display* display);
    ~X11KeyGrabber();
    X11KeyGrabber(const X11KeyGrabber&) = delete;
    X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

    // Grabs the combination, whatever the state of Caps Lock and Num Lock. An
    // error when the key has no key code on this keyboard, when this grabber
    // holds it already, or when another client holds it.
    Status grab(const Shortcut& shortcut);
    // Releases every grab of this grabber.
    void ungrab_all();

    struct Match {
        Shortcut shortcut;
        ShortcutState state;
    };
    // What a key event on the root window means: a press of a grabbed
    // combination (once per press: auto-repeat presses give nothing), or the
    // release of its key. Nothing for other events.
    std::optional<Match> interpret(const XEvent& event);

private:
    struct Grab {
        Shortcut shortcut;
        unsigned char keycode;
        unsigned int mask;
        bool pressed = false;
    };
    unsigned int lock_masks() const;

    Display* display_;
    unsigned long root_;
    std::vector<Grab> grabs_;
};

}  // namespace ostrel::shell
