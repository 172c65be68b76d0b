#pragma once
// Display affinity of a native window: whether screen capture may see it.
// Linux (X11) has no way to keep a window out of screenshots, screen sharing
// or recordings, so the system layer refuses capture exclusion and accepts
// only the plain affinity.

#include <cstdint>

namespace ostrel::platform {

// The affinities the application uses, with their Windows values.
inline constexpr std::uint32_t WDA_NONE = 0x00;
inline constexpr std::uint32_t WDA_EXCLUDEFROMCAPTURE = 0x11;

class DisplayAffinity {
public:
    virtual ~DisplayAffinity() = default;
    // Sets the affinity of the native window; false when the system refuses.
    virtual bool set_window_display_affinity(std::uintptr_t window, std::uint32_t affinity) = 0;
};

// The running system's display affinity.
DisplayAffinity& system_display_affinity();

}  // namespace ostrel::platform
