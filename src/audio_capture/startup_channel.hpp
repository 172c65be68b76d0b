#pragma once
// The start-up channel of a capture thread: an unbounded multi-producer,
// single-consumer queue. The receiver learns when every sender is gone; a send
// after the receiver is gone fails quietly.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "main/app_handle.hpp"

namespace ostrel {

// The one message a capture thread sends while starting: the stream's sample
// rate (Hz) once the stream runs, or an error text.
using CaptureStartup = Result<std::uint32_t>;

enum class ReceiveError { Timeout, Disconnected };

namespace channel_detail {

template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    Sender(const Sender& other) : Sender(other.shared_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        if (--shared_->senders == 0) shared_->changed.notify_all();
    }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_alive) return false;
        shared_->queue.push_back(std::move(value));
        shared_->changed.notify_all();
        return true;
    }

private:
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        shared_->queue.clear();
    }

    // The next message; Disconnected as soon as no message is queued and every
    // sender is gone, Timeout when timeout passes first.
    std::expected<T, ReceiveError> receive_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(shared_->mutex);
        const bool ready = shared_->changed.wait_for(
            lock, timeout, [this] { return !shared_->queue.empty() || shared_->senders == 0; });
        if (!shared_->queue.empty()) {
            T value = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return value;
        }
        return std::unexpected(ready ? ReceiveError::Disconnected : ReceiveError::Timeout);
    }

private:
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

using StartupSender = Sender<CaptureStartup>;
using StartupReceiver = Receiver<CaptureStartup>;

}  // namespace ostrel
