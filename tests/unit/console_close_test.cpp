// The wait of the console's handler on Windows when the console is closed:
// Windows ends the process as soon as the handler returns, so it must not
// return before the run has cleaned up, nor hold on past the time Windows
// grants. No console can be closed under Wine: the wait is called here on
// a thread of its own, as the handler calls it, on every system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

#include "os/os.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The wait on another thread: what it returned, and whether it has returned.
struct waiter {
    explicit waiter(unsigned limit_ms) : ms(limit_ms) {}
    unsigned ms;
    std::atomic<bool> done{false};
    bool cleaned = false;
#ifdef _WIN32
    HANDLE thread = nullptr;
    static DWORD WINAPI run(void* self) {
        static_cast<waiter*>(self)->wait();
        return 0;
    }
    void start() { thread = CreateThread(nullptr, 0, run, this, 0, nullptr); }
    void join() {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
#else
    std::thread thread;
    void start() { thread = std::thread([this] { wait(); }); }
    void join() { thread.join(); }
#endif
    void wait() {
        cleaned = os::wait_for_clean_up(ms);
        done = true;
    }
};

void pause_ms(int ms) {
#ifdef _WIN32
    Sleep(ms);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

// In one test, in this order: once marked, the mark stays for the process.
TEST(ConsoleClose, HandlerWaitsForTheCleanUpAndNoLongerThanItsTime) {
    // qemu-user (qemu-i386 seen) can hang creating a thread; the wait is the
    // Windows handler's, tested natively and under Wine.
    if (const char* runner = std::getenv("PCDCONV_RUNNER"); runner && std::strstr(runner, "qemu"))
        GTEST_SKIP() << "threads are not reliable under qemu-user";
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
    pause_ms(400);
    EXPECT_FALSE(closing.done) << "the handler returned before the run cleaned up";
    os::mark_cleaned_up();
    closing.join();
    EXPECT_TRUE(closing.cleaned);
    EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(20000));

    // Marked before the handler runs: it returns at once.
    start = clock_type::now();
    EXPECT_TRUE(os::wait_for_clean_up(60000));
    EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(20000));
}

}  // namespace
