#pragma once
// The default window icon: the product logo as a small RGBA image.

#include <vector>

namespace ostrel {

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // 4 bytes per pixel, rows top to bottom
};

// The 16 × 16 logo (1,024 bytes): a violet disc with a white ring.
WindowIcon default_window_icon();

}  // namespace ostrel
