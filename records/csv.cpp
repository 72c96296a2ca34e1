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

void split_csv_line(std::string_view line, split_line& s) {
    auto p = reinterpret_cast<const unsigned char*>(line.data());
    auto e = p + line.size();
    char* out = s.tmp_buff;
    int n = 0;
    bool quoted = false;
    std::uint64_t bad_fields = 0;
    s.start[0] = 0;
    for (; p < e; ++p) {
        unsigned char c = *p;
        switch (classes[c]) {
        case plain: *out++ = char(c); break;
        case quote: quoted = !quoted; break;
        case comma:
            if (quoted) {
                *out++ = char(c);
            } else {
                s.start[++n] = std::uint16_t(out - s.tmp_buff);
            }
            break;
        case bad:
            *out++ = char(c);
            if (n < 64) bad_fields |= std::uint64_t(1) << n;
            break;
        }
    }
    s.start[++n] = std::uint16_t(out - s.tmp_buff);
    s.count = n;
    s.bad = bad_fields;
}

std::string_view field_at(const split_line& s, int n) {
    if (n < 0 || n >= s.count) return {};
    return {s.tmp_buff + s.start[n], std::size_t(s.start[n + 1] - s.start[n])};
}

record_fault check_record(const split_line& s, int min_fields, std::uint64_t used) {
    if (s.count < min_fields) return {record_fault::too_few_fields, s.count};
    if (std::uint64_t hit = s.bad & used) {
        int field = 0;
        while (!(hit & 1)) {
            hit >>= 1;
            ++field;
        }
        return {record_fault::bad_byte, field};
    }
    return {};
}
