#include "text_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os.h"
#include "report.h"

namespace {
constexpr char eof_mark = 0x1A;  // Ctrl-Z
}

text_reader::text_reader(std::size_t line_max, std::size_t block)
    : line_max_(line_max),
      block_(std::max(block, min_block(line_max))),
      buf_(new char[block_]) {}

text_reader::~text_reader() { close(); }

bool text_reader::open(const char* path) {
    close();
    pos_ = lim_ = end_ = buf_.get();
    eof_mark_ = nullptr;
    eof_ = skipping_ = false;
    at_line_start_ = true;
    line_no_ = 0;
    fault_ = fault::none;
    err_ = 0;
    fd_ = os::open_read(path);
    if (fd_ < 0) {
        fault_ = fault::open;
        err_ = errno;
        return false;
    }
    return true;
}

void text_reader::close() {
    if (fd_ >= 0) os::close_fd(fd_);  // read-only: nothing is lost if this fails
    fd_ = -1;
}

bool text_reader::fill() {
    std::size_t keep = std::size_t(end_ - pos_);
    std::memmove(buf_.get(), pos_, keep);
    pos_ = buf_.get();
    end_ = pos_ + keep;
    long got = os::read_some(fd_, end_, block_ - keep);
    if (got < 0) {
        fault_ = fault::read;
        err_ = errno;
        lim_ = pos_;  // nothing more is delivered
        return false;
    }
    if (got == 0) {
        eof_ = true;
        lim_ = end_;
        return true;
    }
    auto mark = static_cast<char*>(std::memchr(end_, eof_mark, std::size_t(got)));
    end_ += got;
    lim_ = mark ? mark : end_;
    if (mark) {
        eof_ = true;
        eof_mark_ = mark;
    }
    return true;
}

text_reader::status text_reader::deliver(char* start, std::size_t len, std::string_view& line) {
    ++line_no_;
    at_line_start_ = start[len - 1] == '\n';
    if (len > line_max_) {
        line = {start, line_max_};
        return status::long_line;
    }
    line = {start, len};
    return status::line;
}

text_reader::status text_reader::next_slow(std::string_view& line) {
    if (fault_ != fault::none) return status::failed;
    while (skipping_) {
        if (auto nl = static_cast<char*>(std::memchr(pos_, '\n', std::size_t(lim_ - pos_)))) {
            pos_ = nl + 1;
            skipping_ = false;
            at_line_start_ = true;
        } else {
            pos_ = lim_;
            if (eof_) skipping_ = false;
            else if (!fill()) return status::failed;
        }
    }
    for (;;) {
        std::size_t have = std::size_t(lim_ - pos_);
        if (auto nl = static_cast<char*>(std::memchr(pos_, '\n', have))) return take_through(nl, line);
        if (eof_) {
            if (have == 0) return finish();
            // A line cut by a Ctrl-Z is the last line only when nothing but
            // Ctrl-Z bytes follows; else it starts the data after the mark,
            // and handing it on would have it refused as a short record.
            if (eof_mark_ && !rest_is_eof_marks()) {
                ++line_no_;  // the cut line, where the Ctrl-Z stands
                return status::failed;
            }
            char* start = pos_;
            pos_ = lim_;
            return deliver(start, have, line);
        }
        if (have > line_max_ + 1) {
            // Longer than line_max whether or not a CR LF ends it.
            char* start = pos_;
            pos_ = lim_;
            skipping_ = true;
            return deliver(start, have, line);
        }
        if (!fill()) return status::failed;
    }
}

bool text_reader::only_eof_marks(const char* p, const char* e) {
    for (; p < e; ++p)
        if (*p != eof_mark) return false;
    return true;
}

bool text_reader::rest_is_eof_marks() {
    // Old editors pad a file with Ctrl-Z; anything else after one would be
    // records dropped without a word.
    bool clean = only_eof_marks(eof_mark_ + 1, end_);
    eof_mark_ = nullptr;
    char chunk[4096];  // the buffer may still hold the line before the mark
    while (clean) {
        long got = os::read_some(fd_, chunk, sizeof chunk);
        if (got < 0) {
            fault_ = fault::read;
            err_ = errno;
            return false;
        }
        if (got == 0) return true;
        clean = only_eof_marks(chunk, chunk + got);
    }
    fault_ = fault::after_eof_mark;
    return false;
}

text_reader::status text_reader::finish() {
    if (!eof_mark_ || rest_is_eof_marks()) return status::end;
    if (fault_ == fault::after_eof_mark && at_line_start_) ++line_no_;
    return status::failed;
}

void text_reader::report(std::string_view name) const {
    switch (fault_) {
    case fault::none: break;
    case fault::open: diag_errno(name, "cannot open", err_); break;
    case fault::read: diag_errno(name, "read error", err_); break;
    case fault::after_eof_mark:
        diag(name, line_no_, "data after the end-of-file mark (Ctrl-Z); is it two files joined?");
        break;
    }
}
