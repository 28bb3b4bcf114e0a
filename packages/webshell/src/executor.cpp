// The shell's own small runtime: worker threads started on the first task.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "webshell/app.hpp"

namespace webshell {

namespace {

class ThreadPool final : public Executor {
  public:
    explicit ThreadPool(unsigned threads)
        : threads_(threads == 0 ? 1 : threads), state_(std::make_shared<State>()) {}

    ~ThreadPool() override {
        // Workers own the shared state and leave once the queue is empty; none is waited for, so a
        // task that never ends cannot hold up the end of the process.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->ready.notify_all();
    }

    void spawn(std::function<void()> task) override {
        std::call_once(started_, [this] {
            for (unsigned i = 0; i < threads_; ++i) std::thread(work, state_).detach();
        });
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
        state_->ready.notify_one();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };

    static void work(std::shared_ptr<State> state) {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(state->mutex);
                state->ready.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
                if (state->tasks.empty()) return;
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
            }
            try {
                task();
            } catch (...) {
                // A task's failure stays with the task.
            }
        }
    }

    unsigned threads_;
    std::shared_ptr<State> state_;
    std::once_flag started_;
};

}  // namespace

std::shared_ptr<Executor> make_thread_pool(unsigned threads) {
    return std::make_shared<ThreadPool>(threads);
}

}  // namespace webshell
