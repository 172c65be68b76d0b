#include "platform/display_affinity.hpp"

namespace ostrel::platform {
namespace {

// Every window can be captured on X11: only WDA_NONE describes a state the
// system can be in, so only it is accepted (for any real window).
class X11DisplayAffinity final : public DisplayAffinity {
public:
    bool set_window_display_affinity(std::uintptr_t window, std::uint32_t affinity) override {
        return window != 0 && affinity == WDA_NONE;
    }
};

}  // namespace

DisplayAffinity& system_display_affinity() {
    static X11DisplayAffinity affinity;
    return affinity;
}

}  // namespace ostrel::platform
