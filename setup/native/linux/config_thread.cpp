#include "config_thread.hpp"

#include <pthread.h>

#include <memory>
#include <string>

#include "platform/errors.hpp"

namespace tovarine::setup {
namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* param) {
    std::unique_ptr<Start> start(static_cast<Start*>(param));
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;  // `start` (and everything the body captured) is released here
}

}  // namespace

std::expected<void, ThreadFailure> run_on_new_thread(std::string_view name, std::size_t stack_bytes,
                                                     std::function<void()> body) {
    pthread_attr_t attr;
    if (const int code = pthread_attr_init(&attr); code != 0)
        return std::unexpected(
            ThreadFailure{ThreadFailure::Step::create, platform::system_error_text(code)});
    // Linux maps thread stacks lazily: the size is reserved address space, committed as touched.
    int code = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    auto start = std::make_unique<Start>(Start{std::string(name), std::move(body)});
    if (code == 0) code = pthread_create(&thread, &attr, &thread_main, start.get());
    pthread_attr_destroy(&attr);
    if (code != 0)
        return std::unexpected(
            ThreadFailure{ThreadFailure::Step::create, platform::system_error_text(code)});
    start.release();  // the thread owns it now
    if (const int joined = pthread_join(thread, nullptr); joined != 0)
        return std::unexpected(
            ThreadFailure{ThreadFailure::Step::wait, platform::system_error_text(joined)});
    return {};
}

}  // namespace tovarine::setup
