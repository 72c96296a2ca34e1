// Reading a text file as the converter's inputs are written: lines ended by
// CR LF (or LF), an optional Ctrl-Z that marks the end, in large blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file_sum.h"
#include "page_block.h"
#include "line_marks.h"

class text_reader {
public:
    static constexpr std::size_t default_block = 256 * 1024;

    /// The smallest block for line_max: a partial line of up to line_max + 1
    /// bytes (its CR) is kept while the next block is read, so a block must
    /// hold more than that. A smaller block asked for is raised to it.
    static constexpr std::size_t min_block(std::size_t line_max) { return line_max + 2 + 1; }

    enum class status {
        line,       ///< a line, its LF included (a last line without a line break has none)
        long_line,  ///< a line longer than line_max: its first line_max bytes; the rest is passed over
        end,        ///< no line left
        failed,     ///< a read error, or bytes other than Ctrl-Z after a Ctrl-Z: see report()
    };

    /// line_max: the longest line delivered whole, its LF counted. marker:
    /// how the text's format marks it (see marks()). block: bytes per read.
    text_reader(std::size_t line_max, text_marker marker, std::size_t block = default_block);
    ~text_reader();
    text_reader(const text_reader&) = delete;
    text_reader& operator=(const text_reader&) = delete;

    /// Opens a file (closing the one open before). false with error() set.
    bool open(const char* path);

    /// Reads from fd, a file the caller opened (closing the one open before);
    /// -1 with errno set for an open that failed, which error() then gives.
    /// Every byte read is added to sum when given: once next() has given
    /// status::end, all of the file's.
    bool open_fd(int fd, file_sum* sum = nullptr);

    /// The next line. CR LF is delivered as LF, any other CR unchanged; a Ctrl-Z
    /// byte ends the input, and a line that it cuts short is delivered only
    /// once nothing but Ctrl-Z follows it. The view points into this reader's
    /// buffer and stays valid until the next call. The buffer goes on for at
    /// least read_slack bytes after the line.
    status next(std::string_view& line);

    /// Calls take(start, whole) for each line that starts in the words
    /// marked already, as next() would deliver it next; take finds the
    /// line's end from the marks itself (line_end, or the split that counts
    /// the fields to the end) and hands whole the LF there. whole(nl) gives
    /// the line's length, its CR LF made LF, once the line lies whole in the
    /// marked words and is no longer than line_max, or not_whole: take must
    /// then return without using the line, which next() delivers. Stops
    /// there, where take returns false (after that line), or at the end of
    /// the marked words; then next() goes on with the line that follows.
    /// While take runs, after whole, line_no() and marks() are those of its
    /// line. For reading many short lines: each line's end is found once,
    /// by what reads the line.
    template <class Take>
    [[gnu::always_inline]] bool for_each_marked_start(Take take) {
        if (skipping_) return true;
        char* start = pos_;
        long no = line_no_;
        // In locals: the CR made LF is a store that might alias any member,
        // the compiler must assume.
        const marks64* const marks = marks_;
        const char* const base = base_;
        char* const edge = marked_edge();
        const std::size_t line_max = line_max_;
        bool go = true;
        while (start < edge) {
            char* next = nullptr;
            auto whole = [&](const char* nl) __attribute__((always_inline)) -> std::size_t {
                if (nl >= edge || std::size_t(nl + 1 - start) > line_max) return not_whole;
                line_no_ = ++no;
                line_ = start;
                next = start + (nl - start) + 1;
                return cut_line(start, next - 1);
            };
            go = take(line_start{start, marks_of(marks, base, start)}, whole);
            if (!next) break;
            start = next;
            if (!go) break;
        }
        pos_ = start;
        line_no_ = no;
        return go;
    }

    /// Calls f(line) for each of the lines that next() would deliver next
    /// as status::line, as they come, while they lie whole in the words
    /// marked already; stops where next() must do more (mark, read, a long
    /// or a last line) or where f returns false, after that line. Then
    /// next() goes on with the line that follows. While f runs, line_no()
    /// and marks() are those of the line it is given.
    template <class F>
    [[gnu::always_inline]] bool for_each_marked_line(F f) {
        return for_each_marked_start([&](line_start at, auto&& whole) __attribute__((always_inline)) {
            const std::size_t len = whole(at.at + line_end(at.marks));
            return len == not_whole || f(std::string_view(at.at, len));
        });
    }

    /// Calls f(line) for each line that lies whole in the words marked
    /// already, as it stands in the buffer: its LF last, a CR LF left as it
    /// is, and of any length. For what reads only the first bytes of each
    /// line: next() delivers the same line with CR LF made LF, and a line
    /// longer than line_max as its first line_max bytes. Stops as
    /// for_each_marked_line does. line_no() counts the lines passed, once
    /// it returns.
    template <class F>
    [[gnu::always_inline]] bool for_each_marked_raw_line(F f) {
        if (skipping_) return true;
        char* const first = pos_;
        char* start = first;
        long no = line_no_;
        char* const edge = marked_edge();
        lf_search lfs(marks_of(marks_, base_, first));
        bool go = true;
        while (start < edge) {
            char* const nl = first + lfs.next();
            if (nl >= edge) break;
            ++no;
            go = f(std::string_view(start, std::size_t(nl + 1 - start)));
            start = nl + 1;
            if (!go) break;
        }
        line_ = pos_ = start;
        line_no_ = no;
        return go;
    }

    /// The marks of the line last delivered, of its bytes as they were read
    /// (a CR that CR LF became LF is still marked a CR). Past the line comes
    /// a control byte: its CR or LF, or one put after a line that has none.
    line_marks marks() const { return marks_of(marks_, base_, line_); }

    /// Bytes that may be read after a line's end, inside the buffer.
    static constexpr std::size_t read_slack = 64;

    /// Number of the line last delivered, from 1; after a failure, of the line where it stands.
    long line_no() const { return line_no_; }

    /// The errno of the failed open or read; 0 when none.
    int error() const { return err_; }

    /// True once the input has ended before its first byte: a file of 0
    /// bytes (one of a lone Ctrl-Z or a lone line end is not empty).
    bool empty() const { return eof_ && !read_any_; }

    /// Says on standard error why open() or next() failed; name is the file
    /// as the user knows it, then what follows the reason (advice).
    void report(std::string_view name, std::string_view then = {}) const;

    void close();

private:
    enum class fault { none, open, read, after_eof_mark };

    bool fill();
    void set_marked(std::size_t words);
    bool mark_ahead();
    char* find_lf();
    bool only_eof_marks_follow();
    status next_slow(std::string_view& line);
    status deliver(char* start, std::size_t len, std::string_view& line);

    // The marks of the byte at p in the buffer at base, marked into marks.
    static line_marks marks_of(const marks64* marks, const char* base, const char* p) {
        return marks_after({marks, 0}, std::size_t(p - base));
    }

    // The end of what the walks take lines from: the text's end, or that of
    // the words marked so far when it comes first.
    char* marked_edge() const { return std::min(lim_, base_ + 64 * marked_); }

    // The length of the line from start through the LF at nl, its CR LF
    // made LF: the one place where CR LF is handled.
    [[gnu::always_inline]] static std::size_t cut_line(char* start, char* nl) {
        std::size_t len = std::size_t(nl + 1 - start);
        if (len >= 2 && nl[-1] == '\r') {
            nl[-1] = '\n';
            --len;
        }
        return len;
    }

    // Delivers the line that ends with the LF at nl, its CR LF as LF.
    status take_through(char* nl, std::string_view& line) {
        char* start = pos_;
        pos_ = nl + 1;
        const std::size_t len = cut_line(start, nl);
        if (len > line_max_) return deliver(start, len, line);
        ++line_no_;
        line_ = start;
        line = {start, len};
        return status::line;
    }

    std::size_t line_max_;
    std::size_t block_;
    std::size_t carry_;         // room before the block for a partial line
    text_marker marker_;
    page_block buf_;            // carry_ bytes, the block, then the marks
    char* base_ = nullptr;      // buf_
    marks64* marks_ = nullptr;  // one for each 64 bytes from base_
    char* block_at_ = nullptr;  // where each read goes: base_ + carry_
    int fd_ = -1;
    file_sum* sum_ = nullptr;  // what is read is added to it, when given
    char* pos_ = nullptr;       // next byte not yet delivered
    char* lim_ = nullptr;       // end of the bytes that belong to the text: end_, or a Ctrl-Z found by the marking
    char* end_ = nullptr;       // end of the bytes read; an LF is put there
    char* eof_mark_ = nullptr;  // the Ctrl-Z, while the bytes after it are unchecked
    char* line_ = nullptr;      // the line last delivered
    std::size_t marked_ = 0;    // words of buf_ marked, from the start: those from pos_'s word on are
                                // current, and the word after them holds the one that ends every search
    mark_state state_;          // what the last word marked left
    bool eof_ = false;          // nothing more is read into the text
    bool read_any_ = false;     // a read has given a byte
    bool skipping_ = false;     // passing over the rest of a long line
    bool at_line_start_ = true;
    long line_no_ = 0;
    fault fault_ = fault::none;
    int err_ = 0;
};
