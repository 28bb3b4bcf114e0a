// The configuration thread as Windows creates it.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "config_thread.hpp"
#include "thread_description.hpp"

using namespace tovarine::setup;

namespace {

// GetCurrentThreadStackLimits is Windows 8 and later; look it up like any optional export.
using StackLimits = void(WINAPI*)(PULONG_PTR, PULONG_PTR);
// Answers null where kernel32 lacks the export, and the first test then stops at its ASSERT_NE.
StackLimits stack_limits() {
    return reinterpret_cast<StackLimits>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
}

}  // namespace

TEST(ConfigThread, RunsTheBodyOnAThreadWithAn8MiBStack) {
    const auto limits = stack_limits();
    ASSERT_NE(limits, nullptr);
    ULONG_PTR low = 0, high = 0;
    DWORD thread_id = 0;
    std::wstring name;
    // The body writes into locals captured by reference. Reading them afterwards relies on the
    // body having ended when run_on_new_thread answers, as BodyHasEndedWhenTheRunAnswers checks.
    const auto done = run_on_new_thread(config_thread_name, config_thread_stack_bytes, [&] {
        limits(&low, &high);
        thread_id = GetCurrentThreadId();
        name = thread_description();
    });
    ASSERT_TRUE(done.has_value());
    // The limits span the thread's whole stack: 8'388'608 bytes is 8 × 1024 × 1024.
    EXPECT_EQ(high - low, 8'388'608u);
    EXPECT_NE(thread_id, GetCurrentThreadId());
    EXPECT_EQ(name, L"app-context");
}

TEST(ConfigThread, BodyHasEndedWhenTheRunAnswers) {
    int value = 0;
    ASSERT_TRUE(run_on_new_thread("test", 1 << 20, [&] {
                    // The sleep keeps the body running well after the thread starts, so an answer
                    // that came before the body ended would leave value at 0.
                    Sleep(50);
                    value = 7;
                }).has_value());
    EXPECT_EQ(value, 7);
}

TEST(ConfigThread, RefusedThreadReportsTheSystemError) {
    // More address space than a 64-bit process has: the system refuses the thread.
    std::size_t huge = std::size_t{1} << 62;
    bool ran = false;
    const auto done = run_on_new_thread("huge", huge, [&] { ran = true; });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().step, ThreadFailure::Step::create);
    EXPECT_NE(done.error().system_error.find("(os error "), std::string::npos)
        << done.error().system_error;
    EXPECT_FALSE(ran);
}
