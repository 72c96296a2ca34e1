// The wait of the console's handler on Windows when the console is closed:
// Windows ends the process as soon as the handler returns, so it must not
// return before the run has cleaned up, nor hold on past the time Windows
// grants. No console can be closed under Wine: the wait is called here on
// a thread of its own, as the handler calls it. Only Windows has the wait.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <atomic>
#include <chrono>
#include <windows.h>
#endif

#include "os/os.h"

namespace {

#ifdef _WIN32
using clock_type = std::chrono::steady_clock;

// The wait on another thread: what it returned, and whether it has returned.
struct waiter {
    explicit waiter(unsigned limit_ms) : ms(limit_ms) {}
    unsigned ms;
    std::atomic<bool> done{false};
    bool cleaned = false;
    HANDLE thread = nullptr;
    static DWORD WINAPI run(void* self) {
        auto* w = static_cast<waiter*>(self);
        w->cleaned = os::wait_for_clean_up(w->ms);
        w->done = true;
        return 0;
    }
    void start() { thread = CreateThread(nullptr, 0, run, this, 0, nullptr); }
    void join() {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
};
#endif

// In one test, in this order: once marked, the mark stays for the process.
TEST(ConsoleClose, HandlerWaitsForTheCleanUpAndNoLongerThanItsTime) {
#ifndef _WIN32
    GTEST_SKIP() << "only Windows waits in the console's handler: elsewhere the signal handler sets a flag and "
                    "returns, and the run cleans up and ends by the signal itself";
#else
    EXPECT_LT(os::console_close_wait_ms, 5000u);  // Windows ends the process after five seconds
    EXPECT_GE(os::console_close_wait_ms, 4000u);

    // Nothing marks the clean-up: the wait ends at its time-out, not before.
    auto start = clock_type::now();
    waiter idle(300);
    idle.start();
    idle.join();
    auto waited = clock_type::now() - start;
    EXPECT_FALSE(idle.cleaned);
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));

    // The clean-up marked while the handler waits: it returns then, not before.
    waiter closing(60000);
    start = clock_type::now();
    closing.start();
    Sleep(400);
    EXPECT_FALSE(closing.done) << "the handler returned before the run cleaned up";
    os::mark_cleaned_up();
    closing.join();
    EXPECT_TRUE(closing.cleaned);
    EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(20000));

    // Marked before the handler runs: it returns at once.
    start = clock_type::now();
    EXPECT_TRUE(os::wait_for_clean_up(60000));
    EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(20000));
#endif
}

}  // namespace
