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

// Field ends from the marks, the fields taken straight from the line with
// the quotes that stand at their two ends. Bytes are looked at only at the
// ends of the line's last field, when the split reaches it.
//
// Why the two ends are enough: a field that ends at a separator (a comma
// outside quotes) holds an even number of quotes; when every quote stands
// at a field's first byte or just before the separator that ends it, every
// field holds none or exactly those two.
void split_csv_fields(const csv_line& line, int n, split_line& s) {
    const std::size_t len = line.text.size();
    if (len == 0) return split_csv_line_bytewise(line.text, s);
    const marks64* m = line.marks.word;
    const unsigned b0 = line.marks.bit;  // bit of the line's first byte in m[0]
    std::uint16_t* o = s.beg;            // the last field start written
    std::uint16_t* const last = s.beg + n;
    *o = 0;
    std::uint64_t from = ~std::uint64_t(0) << b0;
    for (std::size_t w = 0;; ++w) {
        const std::uint64_t stop = m[w].stop & from;
        const std::uint64_t first_stop = stop & (std::uint64_t(0) - stop);
        std::uint64_t bits = m[w].sep & from & (first_stop - 1);
        from = ~std::uint64_t(0);
        const unsigned off = unsigned(w * 64 + 1 - b0);  // of the field after the bit's separator
        for (; bits; bits &= bits - 1) {
            *++o = std::uint16_t(off + unsigned(__builtin_ctzll(bits)));
            if (o == last) {  // field n - 1 ends at a separator
                o[1] = std::uint16_t(len + 1);
                s.base = line.text.data();
                s.count = n + 1;
                s.bad = 0;
                return;
            }
        }
        if (!first_stop) continue;
        // The walk ends at the line's end only when nothing stopped it before:
        // at its LF (its CR, in the marks, for CR LF), or just after it.
        const bool has_lf = line.text[len - 1] == '\n';
        if (w * 64 + unsigned(__builtin_ctzll(first_stop)) != b0 + len - has_lf)
            return split_csv_line_bytewise(line.text, s);
        // The last field has no separator after it: a quote at one of its
        // ends needs one at the other, the last byte, which the LF is not.
        const std::size_t start = *o, size = len - start;
        const bool opens = line.text[start] == '"';
        const bool closes = size >= 2 && line.text[len - 1 - has_lf] == '"';
        if (opens != closes || (closes && has_lf)) return split_csv_line_bytewise(line.text, s);
        o[1] = std::uint16_t(len + 1);
        s.base = line.text.data();
        s.count = int(o - s.beg) + 1;
        s.bad = 0;
        return;
    }
}

void split_csv_line(std::string_view line, split_line& s) {
    marked_line copy(line);
    // The marks of the copy, the bytes of the line itself, so that the fields
    // point into it.
    split_csv_fields({line, copy.line().marks}, int(line_size), s);
}

marked_line::marked_line(std::string_view text) : len_(text.size()) {
    std::memcpy(buf_, text.data(), len_);
    buf_[len_] = '\n';  // a control byte after the line, as text_reader puts one
    std::memset(buf_ + len_ + 1, ' ', sizeof buf_ - len_ - 1);
    mark_state state;
    mark_text(buf_, words, marks_, state, mark_kind::csv);
}
