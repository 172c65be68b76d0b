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

// One worker of its own for the pipeline and model commands, whose bodies
// wait (for a model download, the captures to start, the previous run's last
// recognition) and must not run out of their order of arrival: they run
// here, one at a time, so that neither the event loop nor the relay's
// workers wait for them. Created on first use.
TaskRuntime& pipeline_tasks();

}  // namespace ostrel
