#pragma once
// The format of an opened capture stream.

#include <cstdint>

#include "audio_capture/sample_conversion.hpp"

namespace ostrel {

struct StreamFormat {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;
    std::uint16_t block_align = 0;  // bytes per frame
    SampleKind sample_kind = SampleKind::Float32;

    bool operator==(const StreamFormat&) const = default;
};

}  // namespace ostrel
