#pragma once
// One capture source as the pipeline holds it.

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "audio_capture/capture_buffer.hpp"

namespace ostrel {

// A thread's join handle. Dropping or replacing it lets the thread run on,
// detached; only join() waits for it.
class JoinHandle {
public:
    explicit JoinHandle(std::thread thread) : thread_(std::move(thread)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        if (this != &other) {
            release();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    JoinHandle(const JoinHandle&) = delete;
    JoinHandle& operator=(const JoinHandle&) = delete;
    ~JoinHandle() { release(); }

    // Waits until the thread has ended.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void release() {
        if (thread_.joinable()) thread_.detach();
    }
    std::thread thread_;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Dropping a handle has no effect on its thread: a source is stopped by clearing
// capturing and then joining thread.
struct CaptureHandle {
    // True while this source should be capturing; shared with the capture thread.
    SharedFlag capturing = std::make_shared<std::atomic<bool>>(false);
    // The source's buffer, shared with the capture thread and the processing loop.
    SharedCaptureBuffer buffer = make_capture_buffer();
    // The capture thread, from start_capture until it is joined.
    std::optional<JoinHandle> thread;
    // The microphone (true) or the system sound (false).
    bool is_mic = false;
};

}  // namespace ostrel
