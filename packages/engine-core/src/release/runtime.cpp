#include "engine/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovarine::engine::runtime_detail {
namespace {

// A pool that grows a thread whenever a job would otherwise wait, so that long blocking steps (an
// installer that runs for minutes, a folder dialog) never hold up short ones. A thread that has
// been idle for a while ends.
class BlockingPool {
  public:
    void post(std::move_only_function<void()> job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        if (queue_.size() <= idle_) {
            wake_.notify_one();
            return;
        }
        if (threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { run(); }).detach();
        }
    }

  private:
    static constexpr std::size_t kMaxThreads = 512;
    static constexpr auto kKeepAlive = std::chrono::seconds(10);

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                const bool got_work =
                    wake_.wait_for(lock, kKeepAlive, [this] { return !queue_.empty(); });
                --idle_;
                if (!got_work) {
                    --threads_;
                    return;
                }
            }
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // whatever the job holds is released outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
};

BlockingPool& blocking_pool() {
    // Never destroyed: its threads may still run while the process ends.
    static BlockingPool* pool = new BlockingPool;
    return *pool;
}

std::atomic<std::uint64_t> task_counter{0};

}  // namespace

asio::thread_pool& workers() {
    // Never destroyed, like the blocking pool: the program does not wait for running tasks at exit.
    static asio::thread_pool* pool =
        new asio::thread_pool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
    return *pool;
}

void post_blocking(std::move_only_function<void()> job) {
    blocking_pool().post(std::move(job));
}

std::uint64_t next_task_id() {
    return task_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string panic_text(std::uint64_t id, std::exception_ptr error) {
    std::string text = "task " + std::to_string(id) + " panicked";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text += " with message ";
        text += e.what();
    } catch (...) {
    }
    return text;
}

}  // namespace tovarine::engine::runtime_detail
