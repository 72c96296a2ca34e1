#include "csv.h"

#include <array>

namespace {

enum byte_class : std::uint8_t { plain, quote, comma, bad };

constexpr std::array<std::uint8_t, 256> classes = [] {
    std::array<std::uint8_t, 256> c{};
    c['"'] = quote;
    c[','] = comma;
    c['\t'] = bad;
    c['\r'] = bad;
    c['\0'] = bad;
    return c;
}();

}  // namespace

void split_csv_line_bytewise(std::string_view line, split_line& s) {
    char* out = s.tmp_buff;
    int n = 0;
    bool quoted = false;
    std::uint64_t bad_fields = 0;
    s.beg[0] = 0;
    for (unsigned char c : line) {
        switch (classes[c]) {
        case plain: *out++ = char(c); break;
        case quote: quoted = !quoted; break;
        case comma:
            *out++ = char(c);  // when it ends a field, the byte between fields
            if (!quoted) s.beg[++n] = std::uint16_t(out - s.tmp_buff);
            break;
        case bad:
            *out++ = char(c);
            if (n < 64) bad_fields |= std::uint64_t(1) << n;
            break;
        }
    }
    *out++ = ',';  // after the last field too
    s.beg[++n] = std::uint16_t(out - s.tmp_buff);
    s.base = s.tmp_buff;
    s.count = n;
    s.bad = bad_fields;
}

void split_csv_at_stop(const csv_line& line, std::size_t at, std::uint16_t* o, split_line& s) {
    const std::size_t len = line.text.size();
    const bool has_lf = len && line.text[len - 1] == '\n';
    // The walk ends at the line's end only when nothing stopped it before:
    // at its LF (its CR, in the marks, for CR LF), or just after it.
    if (len == 0 || at != line.marks.bit + len - has_lf) return split_csv_line_bytewise(line.text, s);
    // The last field has no separator after it: a quote at one of its ends
    // needs one at the other, the last byte, which the LF is not.
    const std::size_t start = *o, size = len - start;
    const bool opens = line.text[start] == '"';
    const bool closes = size >= 2 && line.text[len - 1 - has_lf] == '"';
    if (opens != closes || (closes && has_lf)) return split_csv_line_bytewise(line.text, s);
    o[1] = std::uint16_t(len + 1);
    s.base = line.text.data();
    s.count = int(o - s.beg) + 1;
    s.bad = 0;
}

void split_csv_line(std::string_view line, split_line& s) {
    marked_line copy(line);
    // The marks of the copy, the bytes of the line itself, so that the fields
    // point into it.
    split_csv_fields({line, copy.line().marks}, int(line_size), s);
}

marked_line::marked_line(std::string_view text, std::size_t at) : at_(at % 64), len_(text.size()) {
    std::memset(buf_, '\n', at_);
    std::memcpy(buf_ + at_, text.data(), len_);
    buf_[at_ + len_] = '\n';  // a control byte after the line, as text_reader puts one
    std::memset(buf_ + at_ + len_ + 1, ' ', sizeof buf_ - at_ - len_ - 1);
    mark_state state;
    mark_text(buf_, words, marks_, state, mark_kind::csv);
}
