/*
 * Takes one staged file at a time through create() or reopen(), buffered writes in w_, then
 * close(), which flushes, seals and closes in that order.
 */
#include "out_file.h"

#include <cerrno>

#include "os/os.h"

out_file::out_file(std::string_view eol, std::size_t block) : w_(eol, block) {}

bool out_file::failed(const char* what, int err) {
    // Before the first start() there is no file to name, so the fault has an empty path.
    fault_ = cur_ ? io_fault{cur_->path(), what, err, cur_->advice(err)} : io_fault{{}, what, err};
    return false;
}

bool out_file::start(staged_file& f, int fd, const char* what) {
    cur_ = &f;
    if (fd < 0) return failed(what, errno);
    fd_ = fd;
    w_.attach(fd_, &f.sum());
    return true;
}

bool out_file::create(staged_file& f, const std::string& final_path) {
    discard();
    return start(f, f.create(final_path), "cannot create");
}

bool out_file::reopen(staged_file& f) {
    discard();
    return start(f, f.reopen(), "cannot reopen the part written before");
}

bool out_file::close() {
    if (fd_ < 0) return true;
    const char* what = "write error";
    bool ok = w_.flush();
    int err = w_.error();
    if (ok && !cur_->seal(fd_, what)) {
        ok = false;
        err = errno;
    }
    // fd_ is cleared first, so a close that fails is not tried again by discard().
    int fd = fd_;
    fd_ = -1;
    if (!os::close_fd(fd) && ok) {
        ok = false;
        err = errno;
        what = "write error";
    }
    return ok || failed(what, err);
}

bool out_file::commit() {
    if (!close()) return false;
    // Publishes own_ only; a file the caller passed in stays staged for the caller to publish.
    staged_file* f = &own_;
    fault_ = publish(&f, 1);
    return !fault_;
}

void out_file::discard() {
    // Bytes still buffered are dropped, not flushed.
    w_.drop();
    if (fd_ >= 0) os::close_fd(fd_);
    fd_ = -1;
    own_.discard();
}

