/*
 * Builds and prints stream format records in the shape of the Windows WAVEFORMATEX record and its
 * extensible form. The basic builder derives the frame size and byte rate from channels, rate and
 * sample width. The extensible builder starts from a basic record with the extensible tag and then
 * fills in the extension. The describer turns a record into one line of text, with the extension
 * appended only for the extensible tag.
 */
#include "platform/audio/wave_format.hpp"

#include <cstdio>

namespace ostrel::platform {

WaveFormat basic_wave_format(std::uint16_t format_tag, std::uint16_t channels,
                             std::uint32_t samples_per_sec, std::uint16_t bits_per_sample) {
    WaveFormat format;
    format.format_tag = format_tag;
    format.channels = channels;
    format.samples_per_sec = samples_per_sec;
    // Integer division: a 16-bit stereo format gives 2 * 2 = 4 bytes per frame, and a 12-bit
    // format counts as 1 byte per sample.
    format.block_align = static_cast<std::uint16_t>(channels * (bits_per_sample / 8));
    // Derived from block_align, so it must be assigned after it: 48000 Hz with an align of 4 gives
    // 192000 B/s.
    format.avg_bytes_per_sec = samples_per_sec * format.block_align;
    format.bits_per_sample = bits_per_sample;
    // A basic record carries no extension bytes.
    format.cb_size = 0;
    return format;
}

WaveFormat extensible_wave_format(const Guid& sub_format, std::uint16_t channels,
                                  std::uint32_t samples_per_sec, std::uint16_t bits_per_sample,
                                  std::uint32_t channel_mask) {
    WaveFormat format =
        basic_wave_format(kFormatTagExtensible, channels, samples_per_sec, bits_per_sample);
    // Announces the extension bytes that follow the basic record, overriding the 0 that
    // basic_wave_format set.
    format.cb_size = kExtensibleExtraSize;
    // Every bit of each sample is declared valid; the container width and the valid width are the
    // same.
    format.valid_bits_per_sample = bits_per_sample;
    format.channel_mask = channel_mask;
    format.sub_format = sub_format;
    return format;
}

std::string describe_wave_format(const WaveFormat& format) {
    char text[160];
    std::snprintf(
        text, sizeof text, "tag 0x%x, %u ch, %u Hz, %u B/s, align %u, %u bit, cb %u",
        static_cast<unsigned>(format.format_tag), static_cast<unsigned>(format.channels),
        static_cast<unsigned>(format.samples_per_sec),
        static_cast<unsigned>(format.avg_bytes_per_sec), static_cast<unsigned>(format.block_align),
        static_cast<unsigned>(format.bits_per_sample), static_cast<unsigned>(format.cb_size));
    // The buffer is reused for the extension text below, so the first part is copied out before it
    // is overwritten.
    std::string description = text;
    if (format.format_tag == kFormatTagExtensible) {
        std::snprintf(text, sizeof text, ", valid %u, mask 0x%x, sub-format %u",
                      static_cast<unsigned>(format.valid_bits_per_sample),
                      static_cast<unsigned>(format.channel_mask),
                      static_cast<unsigned>(format.sub_format.data1));
        description += text;
    }
    return description;
}

}  // namespace ostrel::platform
