/*
 * Creates shared capture buffers and appends to them, trimming the oldest samples once the cap is
 * passed.
 */
#include "audio_capture/capture_buffer.hpp"

namespace ostrel {

SharedCaptureBuffer make_capture_buffer() {
    return std::make_shared<PoisonableMutex<CaptureBuffer>>();
}

void append_samples(CaptureBuffer& buffer, std::span<const float> samples) {
    buffer.samples.insert(buffer.samples.end(), samples.begin(), samples.end());
    if (buffer.samples.size() > kCaptureBufferLimit) {
        // For example, 479,000 held plus 2,000 appended gives 481,000, so the 1,000 oldest go.
        const std::size_t excess = buffer.samples.size() - kCaptureBufferLimit;
        buffer.samples.erase(buffer.samples.begin(),
                             buffer.samples.begin() + static_cast<std::ptrdiff_t>(excess));
        buffer.dropped += excess;
    }
}

}  // namespace ostrel
