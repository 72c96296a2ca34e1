// An I/O fault as the step says it: the file, what failed, the reason and
// what the run does about it, on one line of standard error; nothing while
// nothing has failed; and a reason always, EIO's where the system gave none.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/os.h"
#include "run/io_fault.h"

namespace {

TEST(IoFault, SaidOnceAsFileWhatReasonThenTable) {
    const std::string eio = std::strerror(EIO);
    struct {
        const char* name;
        io_fault fault;
        std::string said;
    } cases[] = {
        {"nothing_failed_says_nothing", {}, ""},
        {"what_then_the_reason", {"result/tokyo.pcd", "write error", ENOSPC},
         "pcdconv: result/tokyo.pcd: write error: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {"the_reason_alone_where_it_says_it_all", {"result/tokyo.pcd", "", os::replaced},
         "pcdconv: result/tokyo.pcd: was replaced by another file during the run\n"},
        {"what_the_run_does_after_the_reason", {"result", "cannot sync", EIO, "; the next run finishes the replace"},
         "pcdconv: result: cannot sync: " + eio + "; the next run finishes the replace\n"},
        {"no_reason_given_is_still_a_fault", {"result/tokyo.pcd", "write error", 0},
         "pcdconv: result/tokyo.pcd: write error: " + eio + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bool(c.fault), !c.said.empty()) << c.name;
        testing::internal::CaptureStderr();
        EXPECT_EQ(fail_step(c.fault), 1) << c.name;
        std::string said = testing::internal::GetCapturedStderr();
        std::erase(said, '\r');  // the console's CR LF on Windows, read back as text or not
        EXPECT_EQ(said, c.said) << c.name;
    }
}

}  // namespace
