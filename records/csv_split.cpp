#include "csv_split.h"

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
