// The async runtime: tasks on the worker pool, blocking steps on the blocking pool.

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include "engine/runtime.hpp"

namespace tovarine::engine {
namespace {

// run_blocking answers a Result. A failed step's error is passed on through fail, and a success
// gives the sum.
Task<Result<int>> add_on_blocking_pool(int a, int b) {
    auto sum = co_await run_blocking([a, b] { return a + b; });
    if (!sum) co_return fail(sum.error());
    co_return *sum;
}

TEST(Runtime, BlockingStepsAnswerTheirResult) {
    EXPECT_EQ(block_on(add_on_blocking_pool(40, 2)), 42);
    auto done = block_on([]() -> Task<bool> {
        // A step that returns nothing still answers a Result, with a value when it ran.
        auto nothing = co_await run_blocking([] {});
        co_return nothing.has_value();
    }());
    EXPECT_TRUE(done);
}

TEST(Runtime, StepsTakeArgumentsOfTheirOwn) {
    auto owned = std::make_shared<std::string>("kept");
    const auto text = block_on([](std::shared_ptr<std::string> value) -> Task<std::string> {
        auto copied = co_await run_blocking(
            [](const std::shared_ptr<std::string>& v, std::string suffix) { return *v + suffix; },
            value, std::string(" alive"));
        co_return copied.value_or("failed");
    }(owned));
    EXPECT_EQ(text, "kept alive");
    // A count of one means the task and the step have released their copies once block_on returns.
    EXPECT_EQ(owned.use_count(), 1);
}

TEST(Runtime, AThrowingBlockingStepAnswersTheRuntimesText) {
    const auto texts = block_on([]() -> Task<std::vector<std::string>> {
        std::vector<std::string> out;
        auto with_message =
            co_await run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
        out.push_back(with_message.error());
        auto without = co_await run_blocking([] { throw 7; });
        out.push_back(without.error());
        co_return out;
    }());
    EXPECT_TRUE(std::regex_match(texts[0],
                                 std::regex("task [1-9][0-9]* panicked with message disk on fire")))
        << texts[0];
    EXPECT_TRUE(std::regex_match(texts[1], std::regex("task [1-9][0-9]* panicked"))) << texts[1];
}

// A step that waits for another step must not hold up that other step: the blocking pool grows.
TEST(Runtime, BlockingStepsDoNotWaitForEachOther) {
    // Sixteen steps wait on the gate, and only a seventeenth step opens it. A blocking pool with
    // fewer than seventeen threads could fill with waiters, so the opener would never run and the
    // gets below would never return.
    constexpr int kSteps = 16;
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    std::vector<std::future<Result<bool>>> waiting;
    for (int i = 0; i < kSteps; ++i) {
        waiting.push_back(spawn([](std::shared_future<void> open) -> Task<Result<bool>> {
            auto waited = co_await run_blocking(
                [](const std::shared_future<void>& gate) {
                    gate.wait();
                    return true;
                },
                open);
            co_return waited;
        }(open)));
    }
    auto opener = spawn([](std::shared_ptr<std::promise<void>> gate) -> Task<Result<bool>> {
        co_return co_await run_blocking(
            [](const std::shared_ptr<std::promise<void>>& opener) {
                opener->set_value();
                return true;
            },
            gate);
    }(gate));
    EXPECT_EQ(opener.get(), true);
    for (auto& w : waiting) EXPECT_EQ(w.get(), true);
}

TEST(Runtime, TasksResumeOnWorkerThreadsNotOnTheBlockingPool) {
    struct Seen {
        bool step_on_worker = true;
        bool resumed_on_worker = false;
    };
    const Seen seen = block_on([]() -> Task<Seen> {
        auto step = co_await run_blocking(
            [] { return runtime_detail::workers().get_executor().running_in_this_thread(); });
        // Checked again after the await: the task must have moved back to a worker thread.
        co_return Seen{*step, runtime_detail::workers().get_executor().running_in_this_thread()};
    }());
    EXPECT_FALSE(seen.step_on_worker);
    EXPECT_TRUE(seen.resumed_on_worker);
}

}  // namespace
}  // namespace tovarine::engine
