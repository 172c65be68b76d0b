#include "app_context/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

// Draws the icon pixel by pixel from each pixel's distance to the centre, (16 − 1) / 2 = 7.5,
// which lies between pixels so the shape is symmetric.
WindowIcon default_window_icon() {
    constexpr int kSize = 16;
    WindowIcon icon;
    icon.width = kSize;
    icon.height = kSize;
    icon.rgba.resize(kSize * kSize * 4);
    const double centre = (kSize - 1) / 2.0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double distance = std::hypot(x - centre, y - centre);
            // Coverage of the disc, with a one-pixel soft edge.
            const double disc = std::clamp(7.8 - distance, 0.0, 1.0);
            // The ring between radius 3 and 5, also soft-edged.
            const double ring =
                std::clamp(1.0 - std::abs(distance - 4.0), 0.0, 1.0) * (distance > 2.0);
            // The colour blends from violet (99, 102, 241) at ring 0 to white at ring 1. Pixel (7,
            // 7) is 0.71 from the centre, so ring 0 and disc 1 make it opaque violet; corner (0,
            // 0) is 10.6 away, so disc 0 makes it fully transparent.
            const double r = 99 + (255 - 99) * ring;
            const double g = 102 + (255 - 102) * ring;
            const double b = 241 + (255 - 241) * ring;
            unsigned char* px = &icon.rgba[(y * kSize + x) * 4];
            px[0] = static_cast<unsigned char>(std::lround(r));
            px[1] = static_cast<unsigned char>(std::lround(g));
            px[2] = static_cast<unsigned char>(std::lround(b));
            px[3] = static_cast<unsigned char>(std::lround(255 * disc));
        }
    }
    return icon;
}

}  // namespace ostrel
