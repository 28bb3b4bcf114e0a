#pragma once
// The async runtime the engine's tasks run on: a pool of worker threads for tasks (C++20
// coroutines on standalone Asio) and a separate blocking pool for steps that block a thread (file
// work, waits for a process or another thread, a whole HTTP transfer). Both are created on first
// use and live until the process ends; nothing waits for them at exit.
//
//   Task<Result<int>> work() {
//       auto size = co_await run_blocking([] { return read_something(); });
//       if (!size) co_return fail(size.error());   // the step threw: "task 7 panicked ..."
//       co_return *size;
//   }
//   std::future<Result<int>> done = spawn(work());
//
// A worker thread must never block: a step that may block goes through `run_blocking`, which
// suspends the task without holding its worker thread and resumes it on a worker thread when the
// step is done. One-shot hand-overs between threads use std::promise / std::future.
//
// g++ 12 destroys a lambda or a brace-initialised aggregate twice when it is a temporary inside a
// co_await expression (a double free as soon as it owns something). So inside a task, write
//     co_await run_blocking([&] { ... });                 // captures by reference only, or
//     co_await run_blocking(run_installer, path, folder); // the step and its arguments apart
// and never `co_await run_blocking([path] { ... })` or `co_await f(Record{...})`; name such a
// value first.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace tovarine::engine {

template <class T>
using Task = asio::awaitable<T>;

namespace runtime_detail {

asio::thread_pool& workers();
// Queues a job on the blocking pool, which starts another thread when every thread is busy.
void post_blocking(std::move_only_function<void()> job);
// Every task and blocking step gets a number, counted from 1 for the whole process.
std::uint64_t next_task_id();
// "task {id} panicked with message {msg}" for a std::exception, "task {id} panicked" otherwise.
std::string panic_text(std::uint64_t id, std::exception_ptr error);

template <class R, class F>
std::expected<R, ErrorText> invoke_catching(std::uint64_t id, F& step) {
    try {
        if constexpr (std::is_void_v<R>) {
            step();
            return {};
        } else {
            return step();
        }
    } catch (...) {
        return std::unexpected(panic_text(id, std::current_exception()));
    }
}

}  // namespace runtime_detail

// The executor of the worker pool (created on first use).
inline asio::any_io_executor worker_executor() {
    return runtime_detail::workers().get_executor();
}

// Starts `task` on the worker pool and answers a future of its result. Dropping the future does not
// stop the task. An exception that escapes the task reaches the future.
template <class T>
std::future<T> spawn(Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(worker_executor(), std::move(task), [promise](std::exception_ptr error) {
            if (error)
                promise->set_exception(error);
            else
                promise->set_value();
        });
    } else {
        asio::co_spawn(worker_executor(), std::move(task),
                       [promise](std::exception_ptr error, T value) {
                           if (error)
                               promise->set_exception(error);
                           else
                               promise->set_value(std::move(value));
                       });
    }
    return result;
}

// Runs `task` on the worker pool and waits for it on the calling thread, which must not be one of
// the runtime's own threads.
template <class T>
T block_on(Task<T> task) {
    return spawn(std::move(task)).get();
}

// Runs `step` on the blocking pool and resumes the calling task on a worker thread once it is done.
// Answers the step's result, or, when the step throws, the runtime's text for it.
template <class F, class R = std::invoke_result_t<F&>>
Task<std::expected<R, ErrorText>> run_blocking(F step) {
    using Out = std::expected<R, ErrorText>;
    auto initiate = [](auto handler, F step) {
        auto resume_on = asio::get_associated_executor(handler);
        const std::uint64_t id = runtime_detail::next_task_id();
        runtime_detail::post_blocking([id, resume_on, step = std::optional<F>(std::move(step)),
                                       handler = std::move(handler)]() mutable {
            Out out = runtime_detail::invoke_catching<R>(id, *step);
            // The step, and whatever it holds, is gone before the task resumes: a caller that
            // gets its result back owns the values it lent the step again.
            step.reset();
            asio::post(resume_on, [handler = std::move(handler), out = std::move(out)]() mutable {
                std::move(handler)(std::move(out));
            });
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Out)>(
        initiate, asio::use_awaitable, std::move(step));
}

// The same for `step(args...)`, the arguments copied into the step: the form to use inside a task
// when the step needs values of its own.
template <class F, class... Args>
requires(sizeof...(Args) > 0) auto run_blocking(F step, Args... args) {
    return run_blocking(
        [step = std::move(step), ... args = std::move(args)]() mutable { return step(args...); });
}

}  // namespace tovarine::engine
