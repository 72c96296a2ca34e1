/*
 * Looks each byte up in a class table, copies all but quotes into tmp_buff and records field
 * starts as offsets there.
 */
#include "csv_rule.h"

#include <array>

namespace {

enum byte_class : std::uint8_t { plain, quote, comma, bad };

constexpr std::array<std::uint8_t, 256> classes = [] {
    // Zero is plain, so bytes not set below are kept as they are.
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
            // For a,"b,c" tmp_buff becomes a,b,c, with beg 0, 2, 6.
            if (!quoted) s.beg[++n] = std::uint16_t(out - s.tmp_buff);
            break;
        case bad:
            *out++ = char(c);
            // Fields from 64 on get no bit; shifting that far would be undefined.
            if (n < 64) bad_fields |= std::uint64_t(1) << n;
            break;
        }
    }
    *out++ = ',';  // after the last field too
    // Closes the last field, so an empty line still counts one empty field.
    s.beg[++n] = std::uint16_t(out - s.tmp_buff);
    s.base = s.tmp_buff;
    s.count = n;
    s.bad = bad_fields;
}
