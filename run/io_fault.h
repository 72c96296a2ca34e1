// What an input or output failure hit, what failed and why: one value,
// kept by the writer or returned by publish(), and said once, by the step
// that fails on it.
#pragma once

#include <string>
#include <utility>

/// An I/O failure: "FILE: WHAT: REASON THEN" when said.
struct io_fault {
    std::string path;       // the file or directory it hit, as messages name it
    std::string what;       // what failed, said before the reason; empty where the reason says it all
    int err = 0;            // the reason, an errno (os::replaced among them); 0 while nothing has failed
    const char* then = "";  // what the run does about it, said after the reason

    io_fault() = default;
    /// A failure always has a reason to give: err 0 is taken as EIO.
    io_fault(std::string path, std::string what, int err, const char* then = "");

    /// True when something has failed.
    explicit operator bool() const { return err != 0; }
};

/// Says f on standard error, when something has failed; the status of the
/// step that stops on it, 1.
int fail_step(const io_fault& f);
