#pragma once
// Stealth mode: the window stays above all others, has no taskbar button, has
// a fixed size and, where the system can, is left out of screen capture.

#include <cstdint>
#include <string>

#include "main/app_handle.hpp"
#include "platform/display_affinity.hpp"

namespace ostrel {

// Keeps the window out of screen capture; "Requires Windows 10 2004+" when the
// system refuses.
Status set_capture_exclusion(std::uintptr_t window, platform::DisplayAffinity& affinity =
                                                        platform::system_display_affinity());
// Lets screen capture see the window again; "Failed" when the system refuses.
Status clear_capture_exclusion(std::uintptr_t window, platform::DisplayAffinity& affinity =
                                                          platform::system_display_affinity());

// Puts the window on top, removes its taskbar button, fixes its size, then
// excludes it from capture. "Stealth enabled", or an error; the first three
// settings stay in effect when the exclusion fails.
Result<std::string> enable_stealth_mode(
    WindowHandle& window,
    platform::DisplayAffinity& affinity = platform::system_display_affinity());
// Lifts the capture exclusion, then restores the three window settings.
// "Stealth disabled", or an error that leaves the window unchanged.
Result<std::string> disable_stealth_mode(
    WindowHandle& window,
    platform::DisplayAffinity& affinity = platform::system_display_affinity());

}  // namespace ostrel
