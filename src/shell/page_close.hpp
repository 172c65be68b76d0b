#pragma once
// The page's part in closing its window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

namespace ostrel::shell {

// How long a close waits for the page's answer before it closes anyway.
inline constexpr std::chrono::milliseconds kPageCloseWait{2000};

// Every close of the window (the window manager's close button, the page's
// close command) first asks the view to close, which runs the page's unload
// handlers; the view's "close" signal (the page agreed, or closed itself) then
// destroys the window, and so does an ask left unanswered for kPageCloseWait.
// Further closes while the page is asked change nothing. begun runs at the
// first close, before the page is asked, and when the page closes itself.
void connect_page_close(GtkWindow* window, WebKitWebView* view, std::function<void()> begun);

}  // namespace ostrel::shell
