/*
 * Carries an output file from create() through the writes to commit() or discard(), with w_
 * buffering for fd_ and temp_ naming the unfinished file. A failing step stores its reason through
 * failed(), and report() prints it later.
 */
#include "out_file.h"

#include <cerrno>
#include <memory>

#include "os.h"
#include "report.h"

std::string result_path(std::string_view name) {
    std::string p = "result";
    p += os::dir_sep;
    p += name;
    return p;
}

out_file::out_file() : w_("\r\n") {}

// Returns false so that callers can record the failure and return in one statement.
bool out_file::failed(const char* what, int err) {
    what_ = what;
    err_ = err;
    return false;
}

bool out_file::create(const std::string& final_path) {
    discard();
    final_ = final_path;
    // Hidden, unique to this run, and not ending in .pcd, so that nothing
    // that picks up result/*.pcd ever sees a partial file.
    std::string dir = final_.substr(0, final_.find_last_of(os::dir_seps) + 1);
    static unsigned serial = 0;
    for (int tries = 0; tries < 100; ++tries) {
        // For "result/a.pcd" dir is "result/"; without a separator npos + 1 wraps to 0 and dir is
        // empty.
        temp_ = dir + ".pcdconv-" + std::to_string(os::process_id()) + "-" +
                std::to_string(++serial) + ".tmp";
        fd_ = os::create_new(temp_.c_str());
        if (fd_ >= 0) {
            w_.attach(fd_);
            return true;
        }
        if (errno != EEXIST) break;  // EEXIST: left by an earlier run with our number
    }
    // An empty name keeps discard() from removing a file that this object did not create.
    temp_.clear();
    return failed("cannot create", errno);
}

bool out_file::copy_from(const std::string& path) {
    int in = os::open_read(path.c_str());
    if (in < 0) return failed("cannot open the part written before", errno);
    constexpr std::size_t chunk = 256 * 1024;
    std::unique_ptr<char[]> buf(new char[chunk]);
    for (;;) {
        long got = os::read_some(in, buf.get(), chunk);
        if (got <= 0) {
            // Saved first, because close_fd may change errno.
            int err = errno;
            os::close_fd(in);
            if (got < 0) return failed("cannot read the part written before", err);
            return true;
        }
        if (!w_.write_raw({buf.get(), std::size_t(got)})) {
            os::close_fd(in);
            return failed("write error", w_.error());
        }
    }
}

bool out_file::commit() {
    if (!w_.flush()) {
        failed("write error", w_.error());
        discard();
        return false;
    }
    int fd = fd_;
    // Given up before closing, so that discard() cannot close the descriptor twice.
    fd_ = -1;
    if (!os::close_fd(fd)) {
        failed("write error", errno);
        discard();
        return false;
    }
    if (!os::rename_replace(temp_.c_str(), final_.c_str())) {
        // Recorded before discard(), whose system calls may change errno.
        failed("cannot replace the earlier file", errno);
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

void out_file::discard() {
    // Empties the buffer, as the next attach() requires.
    w_.drop();
    if (fd_ >= 0) os::close_fd(fd_);
    fd_ = -1;
    if (!temp_.empty()) os::remove_file(temp_.c_str());
    temp_.clear();
}

void out_file::report() const { diag_errno(final_, what_, err_); }
