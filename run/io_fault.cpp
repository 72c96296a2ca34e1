/*
 * Builds a failure and says it as one diagnostic line.
 */
#include "io_fault.h"

#include <cerrno>

#include "os/os.h"
#include "text/report.h"

io_fault::io_fault(std::string path, std::string what, int err, const char* then)
    : path(std::move(path)), what(std::move(what)), err(err != 0 ? err : EIO), then(then) {}

int fail_step(const io_fault& f) {
    if (f) {
        std::string text = f.what;
        if (!text.empty()) text += ": ";
        text += os::error_text(f.err);
        text += f.then;
        diag(f.path, 0, "%s", text.c_str());
    }
    // With no failure in f nothing is said, yet the status is still 1.
    return 1;
}
