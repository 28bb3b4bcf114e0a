/*
 * Runs the shell's tasks on the engine's worker executor. Every caller shares one instance, and an
 * exception thrown by a task is caught and dropped, so it never reaches the worker thread.
 */
#include "engine_executor.hpp"

#include "engine/runtime.hpp"

namespace tovarine::setup {
namespace {

class EngineExecutor final : public webshell::Executor {
  public:
    void spawn(std::function<void()> task) override {
        asio::post(engine::worker_executor(), [task = std::move(task)] {
            try {
                task();
            } catch (...) {
                // A task's failure stays with the task.
            }
        });
    }
};

}  // namespace

std::shared_ptr<webshell::Executor> engine_executor() {
    // The function-local static is created once on first use and is safe to initialise from
    // several threads; every call returns that same instance.
    static const auto executor = std::make_shared<EngineExecutor>();
    return executor;
}

}  // namespace tovarine::setup
