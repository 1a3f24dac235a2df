#pragma once
// The async runtime: an io_context served by a few worker threads for timers, sockets and
// background tasks, plus a way to run blocking work (async commands, child-process waits)
// on threads of its own so it never holds the workers or the window.
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace tarvio {

class Runtime {
public:
    explicit Runtime(unsigned worker_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io();
    // Runs the task on a worker of the io_context; it must not block for long.
    void post(std::function<void()> task);
    // Runs a task that may block (waits on children, sleeps, long file work) on its own thread.
    void spawn_blocking(std::function<void()> task);
    // Stops the workers; called once when the application ends.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvio
