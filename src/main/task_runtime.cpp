#include "main/task_runtime.hpp"

#include <algorithm>

#include "main/panic.hpp"

namespace ostrel {

TaskRuntime::TaskRuntime(std::size_t threads) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        workers_.emplace_back([this] { worker(); });
    }
}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : workers_) thread.join();
}

void TaskRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskRuntime::worker() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        run_guarded(task);
    }
}

TaskRuntime& task_runtime() {
    // Relay requests block their worker for up to a minute each, so the pool
    // is larger than the core count to keep several of them in flight.
    // Never destroyed: tasks in flight end with the process.
    static TaskRuntime* runtime =
        new TaskRuntime(std::max(8u, 2 * std::thread::hardware_concurrency()));
    return *runtime;
}

}  // namespace ostrel
