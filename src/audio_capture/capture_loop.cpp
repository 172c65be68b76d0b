/*
 * Drains one endpoint in rounds until capturing is cleared, turning each packet into 16 kHz mono
 * floats appended to the shared buffer.
 */
#include "audio_capture/capture_loop.hpp"

#include <span>
#include <thread>
#include <vector>

#include "audio_capture/sample_conversion.hpp"

namespace ostrel {

Status capture_loop(const std::atomic<bool>& capturing, platform::CaptureClient& client,
                    const StreamFormat& format, FirResampler& resampler,
                    PoisonableMutex<CaptureBuffer>& buffer) {
    while (capturing.load()) {
        std::this_thread::sleep_for(kCaptureLoopSleep);
        for (;;) {
            auto size = client.next_packet_size();
            if (!size) return std::unexpected("Audio device lost: " + size.error().text());
            // A size of 0 ends this drain, so capturing is checked again before the next pause.
            if (*size == 0) break;

            auto packet = client.get_buffer();
            if (!packet) return std::unexpected("Audio device lost: " + packet.error().text());
            const std::uint32_t frames = packet->frames;
            std::vector<float> samples;
            if ((packet->flags & platform::kBufferFlagSilent) != 0 || packet->data == nullptr) {
                // A silent packet of 480 stereo frames, for example, becomes 960 zeros, which the
                // down-mix below halves.
                samples.assign(std::size_t{frames} * format.channels, 0.0f);
            } else {
                // The byte count is frames times block_align, so the span covers exactly this
                // packet's frames.
                samples = convert_samples(
                    format.sample_kind,
                    std::span(packet->data, std::size_t{frames} * format.block_align));
            }
            // A failed release changes nothing for this packet.
            (void)client.release_buffer(frames);
            // Checked only after the release, so an empty packet is still handed back.
            if (frames == 0) continue;

            if (format.channels >= 2) samples = downmix_to_mono(samples, format.channels);
            const std::vector<float> output = resampler.process(samples);

            auto guard = buffer.lock();
            // A poisoned mutex drops this packet's output; draining goes on.
            if (guard.poisoned()) continue;
            append_samples(*guard, output);
        }
    }
    return {};
}

}  // namespace ostrel
