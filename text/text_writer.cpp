/*
 * Gathers text in one block and hands it to the system when the next piece does not fit or flush()
 * is called. The first failed write sets err_, and later writes and flushes then return false
 * until attach() clears it.
 */
#include "text_writer.h"

#include <cerrno>
#include <cstring>

#include "os/os.h"

text_writer::text_writer(std::string_view eol, std::size_t block)
    : eol_(eol), cap_(block), buf_(block) {}

void text_writer::attach(int fd, file_sum* sum) {
    fd_ = fd;
    sum_ = sum;
    len_ = 0;
    err_ = 0;
}

// The one place where the writer's bytes go to the system.
bool text_writer::write_out(const char* p, std::size_t n) {
    if (!os::write_all(fd_, p, n)) {
        // err_ must not stay 0 here, since 0 means no failure.
        err_ = errno ? errno : EIO;
        return false;
    }
    if (sum_) sum_->add(p, n);
    return true;
}

bool text_writer::flush() {
    if (err_) return false;
    if (len_ && !write_out(buf_.get(), len_)) return false;
    len_ = 0;
    return true;
}

bool text_writer::put(const char* p, std::size_t n) {
    if (cap_ - len_ < n) {
        if (!flush()) return false;
        // The buffer is empty by now, so writing around it keeps the bytes in order.
        if (n > cap_) return write_out(p, n);
    }
    std::memcpy(buf_.get() + len_, p, n);
    len_ += n;
    return true;
}

bool text_writer::write(std::string_view text) {
    if (err_) return false;
    while (!text.empty()) {
        auto nl = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
        // With CR LF, "a\nb" is put as "a", CR LF, "b".
        std::size_t n = nl ? std::size_t(nl - text.data()) : text.size();
        if (!put(text.data(), n)) return false;
        if (!nl) break;
        if (!put(eol_.data(), eol_.size())) return false;
        text.remove_prefix(n + 1);
    }
    return true;
}

bool text_writer::write_line_slow(std::string_view line) {
    // An empty line would make size() - 1 wrap around.
    return !err_ && put(line.data(), line.size() - 1) && put(eol_.data(), eol_.size());
}
