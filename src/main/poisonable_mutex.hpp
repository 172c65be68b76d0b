#pragma once
// A mutex around a value that marks itself poisoned when a holder's work fails
// (a panic unwinds through the guard). The mark is never cleared.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace ostrel {

template <typename T>
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
            owner_->mutex_.unlock();
        }
        // True when an earlier holder failed while holding the mutex.
        bool poisoned() const { return owner_->poisoned_.load(); }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* owner)
            : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        PoisonableMutex* owner_;
        int exceptions_;
    };

    template <typename... Args>
    explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Waits for the mutex. Check poisoned() on the guard before trusting the value.
    Guard lock() {
        mutex_.lock();
        return Guard(this);
    }
    bool is_poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace ostrel
