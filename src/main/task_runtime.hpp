#pragma once
// The process-wide pool of worker threads that runs asynchronous command tasks.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t threads);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Queues a task; the caller does not wait. A panic inside a task is
    // reported and ends only that task.
    void spawn(std::function<void()> task);

private:
    void worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The process-wide runtime, created on first use.
TaskRuntime& task_runtime();

}  // namespace ostrel
