#pragma once
// A stream format in the shape of the Windows WAVEFORMATEX record and its
// WAVEFORMATEXTENSIBLE extension, which both backends use to describe what a
// client asks for and what an endpoint mixes in.

#include <array>
#include <cstdint>
#include <string>

namespace ostrel::platform {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const Guid&) const = default;
};

// Sub-formats of an extensible format.
inline constexpr Guid kSubFormatPcm{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid kSubFormatIeeeFloat{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Format tags.
inline constexpr std::uint16_t kFormatTagPcm = 0x0001;
inline constexpr std::uint16_t kFormatTagIeeeFloat = 0x0003;
inline constexpr std::uint16_t kFormatTagExtensible = 0xFFFE;

// Size of the extension that follows the basic record of an extensible format.
inline constexpr std::uint16_t kExtensibleExtraSize = 22;

struct WaveFormat {
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samples_per_sec = 0;
    std::uint32_t avg_bytes_per_sec = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint16_t cb_size = 0;
    // The extension; meaningful only when format_tag is kFormatTagExtensible.
    std::uint16_t valid_bits_per_sample = 0;
    std::uint32_t channel_mask = 0;
    Guid sub_format{};

    bool operator==(const WaveFormat&) const = default;
};

// A basic format (cb_size 0) with block_align and avg_bytes_per_sec derived from the rest.
WaveFormat basic_wave_format(std::uint16_t format_tag, std::uint16_t channels,
                             std::uint32_t samples_per_sec, std::uint16_t bits_per_sample);

// An extensible format with every bit of each sample valid and the given speaker mask.
WaveFormat extensible_wave_format(const Guid& sub_format, std::uint16_t channels,
                                  std::uint32_t samples_per_sec, std::uint16_t bits_per_sample,
                                  std::uint32_t channel_mask);

// One line naming every field, e.g. "tag 0x3, 1 ch, 16000 Hz, 64000 B/s, align 4, 32 bit, cb 0".
std::string describe_wave_format(const WaveFormat& format);

}  // namespace ostrel::platform
