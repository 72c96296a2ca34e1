// A line with its marks, as the reader hands one to the split.
#include "marked_line.h"

#include <cstring>

#include "records/csv_marks.h"

namespace {

// Fills n bytes at out with the bytes of pattern in turn, or with fill.
void fill_with(char* out, std::size_t n, std::string_view pattern, char fill) {
    for (std::size_t i = 0; i < n; ++i) out[i] = pattern.empty() ? fill : pattern[i % pattern.size()];
}

}  // namespace

marked_line::marked_line(std::string_view text, std::size_t at, std::string_view before, std::string_view after)
    : at_(at % 64), len_(text.size()) {
    fill_with(buf_, at_, before, '\n');
    if (at_) buf_[at_ - 1] = '\n';  // the end of the line before
    std::memcpy(buf_ + at_, text.data(), len_);
    buf_[at_ + len_] = '\n';  // a control byte after the line, as text_reader puts one
    fill_with(buf_ + at_ + len_ + 1, sizeof buf_ - at_ - len_ - 1, after, ' ');
    mark_state state;
    mark_csv(buf_, words, marks_, state);
}

void split_csv_line(std::string_view line, split_line& s) {
    marked_line copy(line);
    // The marks of the copy, the bytes of the line itself, so that the fields
    // point into it.
    split_csv_fields({line, copy.line().marks}, int(line_size), s);
}
