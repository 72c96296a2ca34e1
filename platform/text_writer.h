// Block-buffered writing of text: each LF goes out as the line end that the
// writer was made with (CR LF in files, the platform's own on the console).
#pragma once

#include <cstddef>
#include <string_view>

#include "page_block.h"

class text_writer {
public:
    static constexpr std::size_t default_block = 256 * 1024;

    text_writer(std::string_view eol, std::size_t block = default_block);

    /// Starts writing to fd, forgetting any earlier failure. The buffer must be empty.
    void attach(int fd);

    /// Writes text with each LF as the line end. false once any write has failed.
    bool write(std::string_view text);

    /// Writes one line that ends with its only LF, the LF as the line end.
    bool write_line(std::string_view line);

    /// Writes bytes unchanged.
    bool write_raw(std::string_view bytes);

    /// Hands the buffered bytes to the system. false once any write has failed.
    bool flush();

    /// Drops what is buffered (after a failure nothing more is written).
    void drop() { len_ = 0; }

    /// The errno of the first failed write; 0 when none failed.
    int error() const { return err_; }

private:
    bool put(const char* p, std::size_t n);

    std::string_view eol_;
    std::size_t cap_;
    page_block buf_;
    std::size_t len_ = 0;
    int fd_ = -1;
    int err_ = 0;
};
