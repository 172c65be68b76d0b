/*
 * Switches a window into and out of stealth mode. The window settings go through WindowHandle, and
 * the capture exclusion goes through the DisplayAffinity passed in. Enabling applies the settings
 * before the exclusion. Disabling lifts the exclusion first and restores the settings only once
 * that has succeeded.
 */
#include "main/stealth_mode.hpp"

#include "main/log.hpp"

namespace ostrel {

Status set_capture_exclusion(std::uintptr_t window, platform::DisplayAffinity& affinity) {
    if (!affinity.set_window_display_affinity(window, platform::WDA_EXCLUDEFROMCAPTURE)) {
        return std::unexpected("Requires Windows 10 2004+");
    }
    return {};
}

Status clear_capture_exclusion(std::uintptr_t window, platform::DisplayAffinity& affinity) {
    if (!affinity.set_window_display_affinity(window, platform::WDA_NONE)) {
        return std::unexpected("Failed");
    }
    return {};
}

Result<std::string> enable_stealth_mode(WindowHandle& window, platform::DisplayAffinity& affinity) {
    // The window settings are best effort: a refusal of one does not stop the others.
    (void)window.set_always_on_top(true);
    (void)window.set_skip_taskbar(true);
    (void)window.set_resizable(false);
    // Returning here on a missing handle leaves the three settings above applied, since they were
    // made before the handle was asked for.
    auto handle = window.native_handle();
    if (!handle) return std::unexpected(handle.error());
    if (auto excluded = set_capture_exclusion(*handle, affinity); !excluded) {
        return std::unexpected(excluded.error());
    }
    log_line("Display mode changed");
    return "Stealth enabled";
}

Result<std::string> disable_stealth_mode(WindowHandle& window,
                                         platform::DisplayAffinity& affinity) {
    auto handle = window.native_handle();
    // A failure here returns before any window setting is touched, so the window stays fully in
    // stealth mode.
    if (!handle) return std::unexpected(handle.error());
    if (auto cleared = clear_capture_exclusion(*handle, affinity); !cleared) {
        return std::unexpected(cleared.error());
    }
    (void)window.set_always_on_top(false);
    (void)window.set_skip_taskbar(false);
    (void)window.set_resizable(true);
    log_line("Display mode changed");
    return "Stealth disabled";
}

}  // namespace ostrel
