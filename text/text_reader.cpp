#include "text_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/os.h"
#include "report.h"

namespace {

// Reads go to a page boundary: the kernel copies into such a target much
// faster on some processors (almost twice as fast, measured) than into one a
// few bytes past it.
constexpr std::size_t page = 4096;
static_assert(page % 64 == 0);

// Words marked at a time, as the lines reach them: the block's bytes are
// still in the cache when the split reads them.
constexpr std::size_t mark_chunk = 128;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

text_reader::text_reader(std::size_t line_max, text_marker marker, std::size_t block)
    : line_max_(line_max),
      block_(std::max(block, min_block(line_max))),
      // The kept line goes before the block, with the rest of its first word.
      carry_(round_up(line_max + 1 + 64, page)),
      marker_(marker) {
    // After the block: the LF put at the end of the text, the rest of its
    // word, and read_slack.
    std::size_t size = carry_ + round_up(block_ + 1, 64) + read_slack;
    buf_ = page_block(size + (size / 64 + 1) * sizeof(marks64));
    base_ = buf_.get();
    marks_ = reinterpret_cast<marks64*>(base_ + size);
    block_at_ = base_ + carry_;
}

text_reader::~text_reader() { close(); }

bool text_reader::open(const char* path) { return open_fd(os::open_read(path)); }

bool text_reader::open_fd(int fd, file_sum* sum) {
    const int open_err = errno;
    close();
    sum_ = sum;
    pos_ = lim_ = end_ = line_ = block_at_;
    *lim_ = '\n';
    set_marked(std::size_t(block_at_ - base_) / 64);
    state_ = {};
    eof_mark_ = nullptr;
    eof_ = skipping_ = read_any_ = false;
    at_line_start_ = true;
    line_no_ = 0;
    fault_ = fault::none;
    err_ = 0;
    fd_ = fd;
    if (fd_ < 0) {
        fault_ = fault::open;
        err_ = open_err;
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
    char* to = block_at_ - keep;
    std::memmove(to, pos_, keep);
    pos_ = to;
    end_ = block_at_;
    // Marking starts again at the word of pos_, a line's start. The bytes
    // before pos_ in that word are left over: made LFs, they end a line.
    set_marked(std::size_t(pos_ - base_) / 64);
    char* word = base_ + marked_ * 64;
    std::memset(word, '\n', std::size_t(pos_ - word));
    state_ = {};
    long got = os::read_some(fd_, block_at_, block_);
    if (got < 0) {
        fault_ = fault::read;
        err_ = errno;
        lim_ = pos_;  // nothing more is delivered
        return false;
    }
    if (sum_) sum_->add(block_at_, std::size_t(got));
    end_ += got;
    lim_ = end_;  // or a Ctrl-Z, once the marking finds one
    if (got == 0) eof_ = true;
    else read_any_ = true;
    // The LF that ends every search for a line end.
    *lim_ = '\n';
    return true;
}

bool text_reader::mark_ahead() {
    std::size_t last = std::size_t(lim_ - base_) / 64 + 1;  // through the word of the LF put at lim_
    if (marked_ >= last) return false;
    std::size_t n = std::min(last - marked_, mark_chunk);
    char* const p = base_ + marked_ * 64;
    const std::size_t z = marker_(p, n, marks_ + marked_, state_);
    set_marked(marked_ + n);
    if (z < 64 * n && p + z < lim_) {
        // A Ctrl-Z ends the text; the bytes after it are checked once the
        // lines before it are delivered. No line reaches past it: it is a
        // control byte, where a line delivered without a line end stops.
        lim_ = eof_mark_ = p + z;
        eof_ = true;
    }
    return true;
}

// The words marked from the start are now words, and the word after them
// holds an LF at every byte and nothing else: every search for a line's end
// stops there at the latest, and the lines it would end are not whole.
void text_reader::set_marked(std::size_t words) {
    marked_ = words;
    marks_[words] = {~std::uint64_t(0), 0, ~std::uint64_t(0)};
}

// The first LF at or after pos_ and before lim_, marking as far as needed;
// null when none.
char* text_reader::find_lf() {
    char* from = pos_;
    for (;;) {
        char* const marked_end = base_ + 64 * marked_;
        if (from < marked_end) {
            char* nl = from + line_end(marks_of(marks_, base_, from));
            if (nl < marked_end) return nl < lim_ ? nl : nullptr;
            from = marked_end;
        }
        if (!mark_ahead()) return nullptr;
    }
}

text_reader::status text_reader::deliver(char* start, std::size_t len, std::string_view& line) {
    ++line_no_;
    at_line_start_ = start[len - 1] == '\n';
    line_ = start;
    if (len > line_max_) {
        line = {start, line_max_};
        return status::long_line;
    }
    line = {start, len};
    return status::line;
}

text_reader::status text_reader::next(std::string_view& line) {
    // The usual case: the next line lies in the words marked already.
    if (!for_each_marked_line([&](std::string_view l) {
            line = l;
            return false;
        }))
        return status::line;
    return next_slow(line);
}

text_reader::status text_reader::next_slow(std::string_view& line) {
    if (fault_ != fault::none) return status::failed;
    for (;;) {
        if (char* nl = find_lf()) {
            if (!skipping_) return take_through(nl, line);
            pos_ = nl + 1;
            skipping_ = false;
            at_line_start_ = true;
            continue;
        }
        // No line end before lim_.
        if (skipping_) {
            pos_ = lim_;
            if (eof_) skipping_ = false;
            else if (!fill()) return status::failed;
            continue;
        }
        std::size_t have = std::size_t(lim_ - pos_);
        if (eof_) {
            if (eof_mark_ && !only_eof_marks_follow()) return status::failed;
            if (have == 0) return status::end;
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

// Old editors pad a file with Ctrl-Z; anything else after one would be
// records dropped without a word. Checked before the line that the Ctrl-Z
// cuts short is delivered, which would otherwise be refused as a short record.
bool text_reader::only_eof_marks_follow() {
    auto clean = [](const char* p, const char* e) {
        for (; p < e; ++p)
            if (*p != eof_mark) return false;
        return true;
    };
    bool ok = clean(eof_mark_ + 1, end_);
    eof_mark_ = nullptr;
    char more[4096];
    while (ok) {
        long got = os::read_some(fd_, more, sizeof more);
        if (got < 0) {
            fault_ = fault::read;
            err_ = errno;
            return false;
        }
        if (got == 0) return true;
        if (sum_) sum_->add(more, std::size_t(got));
        ok = clean(more, more + got);
    }
    fault_ = fault::after_eof_mark;
    if (at_line_start_) ++line_no_;  // the Ctrl-Z's line has not been delivered
    return false;
}

void text_reader::report(std::string_view name, std::string_view then) const {
    switch (fault_) {
    case fault::none: break;
    case fault::open: diag_errno(name, "cannot open", err_, then); break;
    case fault::read: diag_errno(name, "read error", err_); break;
    case fault::after_eof_mark:
        diag(name, line_no_, "data after the end-of-file mark (Ctrl-Z); is it two files joined?");
        break;
    }
}
