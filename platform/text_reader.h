// Reading a text file as the converter's inputs are written: lines ended by
// CR LF (or LF), an optional Ctrl-Z that marks the end, in large blocks.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

    /// line_max: the longest line delivered whole, its LF counted. block: bytes per read.
    explicit text_reader(std::size_t line_max, std::size_t block = default_block);
    ~text_reader();
    text_reader(const text_reader&) = delete;
    text_reader& operator=(const text_reader&) = delete;

    /// Opens a file (closing the one open before). false with error() set.
    bool open(const char* path);

    /// The next line. CR LF is delivered as LF, any other CR unchanged; a Ctrl-Z
    /// byte ends the input, and a line that it cuts is delivered only when
    /// nothing but Ctrl-Z bytes follows. The view points into this reader's
    /// buffer and stays valid until the next call.
    status next(std::string_view& line) {
        // The usual case, kept small enough to inline: a whole line in the buffer.
        if (!skipping_)
            if (auto nl = static_cast<char*>(std::memchr(pos_, '\n', std::size_t(lim_ - pos_))))
                return take_through(nl, line);
        return next_slow(line);
    }

    /// Number of the line last delivered, from 1; after a failure, of the line where it stands.
    long line_no() const { return line_no_; }

    /// The errno of the failed open or read; 0 when none.
    int error() const { return err_; }

    /// Says on standard error why open() or next() failed; name is the file as the user knows it.
    void report(std::string_view name) const;

    void close();

private:
    enum class fault { none, open, read, after_eof_mark };

    bool fill();
    status finish();
    bool only_eof_marks(const char* p, const char* e);
    bool rest_is_eof_marks();
    status next_slow(std::string_view& line);
    status deliver(char* start, std::size_t len, std::string_view& line);

    // Delivers the line that ends with the LF at nl, its CR LF as LF.
    status take_through(char* nl, std::string_view& line) {
        char* start = pos_;
        pos_ = nl + 1;
        std::size_t len = std::size_t(pos_ - start);
        if (len >= 2 && nl[-1] == '\r') {
            nl[-1] = '\n';
            --len;
        }
        if (len > line_max_) return deliver(start, len, line);
        ++line_no_;
        at_line_start_ = true;
        line = {start, len};
        return status::line;
    }

    std::size_t line_max_;
    std::size_t block_;
    std::unique_ptr<char[]> buf_;
    int fd_ = -1;
    char* pos_ = nullptr;       // next byte not yet delivered
    char* lim_ = nullptr;       // end of the bytes that belong to the text
    char* end_ = nullptr;       // end of the bytes read
    char* eof_mark_ = nullptr;  // the Ctrl-Z, while the bytes after it are unchecked
    bool eof_ = false;          // nothing more is read into the text
    bool skipping_ = false;     // passing over the rest of a long line
    bool at_line_start_ = true;
    long line_no_ = 0;
    fault fault_ = fault::none;
    int err_ = 0;
};
