/*
 * Runs an io_context on worker threads that start in the constructor and are joined in shutdown,
 * which the destructor also calls. Threads from spawn_blocking are detached, so shutdown does not
 * wait for them.
 */
#include "support/runtime.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <vector>

namespace tarvio {

struct Runtime::Impl {
    boost::asio::io_context io;
    // Without it, run() would return as soon as there was no work, and the workers would end.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
    std::vector<std::thread> workers;
    std::atomic<bool> stopped = false;
};

Runtime::Runtime(unsigned worker_threads) : impl_(std::make_unique<Impl>()) {
    for (unsigned i = 0; i < std::max(1u, worker_threads); ++i) {
        impl_->workers.emplace_back([io = &impl_->io] { io->run(); });
    }
}

Runtime::~Runtime() { shutdown(); }

boost::asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::post(std::function<void()> task) { boost::asio::post(impl_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { std::thread(std::move(task)).detach(); }

void Runtime::shutdown() {
    // Later calls, such as the destructor's after an explicit shutdown, return here.
    if (impl_->stopped.exchange(true)) return;
    impl_->guard.reset();
    // Handlers still queued are not run; join waits for those in progress. A worker must not call
    // shutdown, since it would join itself.
    impl_->io.stop();
    for (std::thread& worker : impl_->workers) {
        if (worker.joinable()) worker.join();
    }
}

}  // namespace tarvio
