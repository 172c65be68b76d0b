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
    // Relay tasks only read their arguments, sign the request and hand it to
    // the HTTP client's own thread, so they never wait for the network and a
    // few workers serve any number of requests in flight.
    // Never destroyed: tasks in flight end with the process.
    static TaskRuntime* runtime =
        new TaskRuntime(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
    return *runtime;
}

TaskRuntime& pipeline_tasks() {
    // Never destroyed, like the runtime above.
    static TaskRuntime* tasks = new TaskRuntime(1);
    return *tasks;
}

}  // namespace ostrel
