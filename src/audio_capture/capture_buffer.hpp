#pragma once
// The sample store of one capture source: 16 kHz mono float samples that the
// capture thread appends and the processing loop takes, behind one mutex.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "main/poisonable_mutex.hpp"

namespace ostrel {

// Most samples a buffer keeps (30 s at 16 kHz).
inline constexpr std::size_t kCaptureBufferLimit = 480'000;

struct CaptureBuffer {
    // Samples not yet taken by the processing loop, oldest first; never more than
    // kCaptureBufferLimit after an append.
    std::vector<float> samples;
    // The error with which the capture thread ended while capturing was still wanted.
    std::optional<std::string> error;
    // Samples discarded by the limit since the processing loop last took the samples.
    std::uint64_t dropped = 0;
};

// A buffer shared by the capture handle, the capture thread and the pipeline.
using SharedCaptureBuffer = std::shared_ptr<PoisonableMutex<CaptureBuffer>>;

// A new, empty shared buffer.
SharedCaptureBuffer make_capture_buffer();

// Appends samples; when the buffer then holds more than kCaptureBufferLimit,
// removes the oldest so that the newest kCaptureBufferLimit remain and adds the
// number removed to dropped.
void append_samples(CaptureBuffer& buffer, std::span<const float> samples);

}  // namespace ostrel
