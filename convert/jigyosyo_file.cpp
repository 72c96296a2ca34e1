// Step 2: the business-office file. One line per office record of
// Jigyosyo.csv, in input order: old code, postal code, office name and the
// address in one piece, TAB-separated.
#include <cstring>

#include "run/out_file.h"
#include "run/result_names.h"
#include "records/ken_tbl.h"
#include "records/record_layout.h"
#include "record_input.h"
#include "steps.h"

namespace {

// The business-office line: the address is one column.
constexpr auto jigyosyo_line =
    out_columns(col({jigyosyo_field::old_code}), col({jigyosyo_field::zip}), col({jigyosyo_field::name}),
                col({jigyosyo_field::ken, jigyosyo_field::city, jigyosyo_field::town, jigyosyo_field::rest}));

// The line in two parts: its first two columns, the old code and the
// postal code, which nearly every published record holds quoted, five and
// seven bytes ("0608621","060  "), and the rest.
constexpr auto jigyosyo_line_head = out_columns(col({jigyosyo_field::old_code}), col({jigyosyo_field::zip}));
constexpr auto jigyosyo_line_tail = out_columns(
    col({jigyosyo_field::name}),
    col({jigyosyo_field::ken, jigyosyo_field::city, jigyosyo_field::town, jigyosyo_field::rest}));

// The first two columns of any other record, each ended by TAB: out of
// the loop, which then holds one copy of the other columns' code.
[[gnu::noinline]] char* put_jigyosyo_head(char* out, const split_line& s, std::size_t in_len) {
    char* o = out + put_columns<jigyosyo_line_head>(out, s, in_len);
    o[-1] = '\t';
    return o;
}

template <bool popcnt>
[[gnu::always_inline]] inline record_fault format_jigyosyo(char* out_buff1, std::size_t& len, const csv_line& line,
                                                           split_line& tmp) {
    if (auto f = split_record<jigyosyo_line, jigyosyo_field::count, popcnt>(line, tmp)) return f;
    // Such a record's two fields, as checked_field finds them (after the
    // quote each starts with), copied eight bytes each, the TABs put over
    // the rest.
    const std::size_t zip = tmp.beg[jigyosyo_field::zip], old = tmp.beg[jigyosyo_field::old_code];
    const char* b = tmp.base;
    char* o = out_buff1 + 14;
    if (old - zip == 10 && tmp.beg[jigyosyo_field::old_code + 1] - old == 8 && b[zip] == '"' &&
        b[old] == '"') [[likely]] {
        std::memcpy(out_buff1, b + old + 1, 8);
        out_buff1[5] = '\t';
        std::memcpy(out_buff1 + 6, b + zip + 1, 8);
        out_buff1[13] = '\t';
    } else {
        o = put_jigyosyo_head(out_buff1, tmp, line.text.size());
    }
    len = std::size_t(o - out_buff1) + put_columns<jigyosyo_line_tail>(o, tmp, line.text.size());
    return {};
}

// The records of in into the business-office file; popcnt as for count_bits.
template <bool popcnt>
[[gnu::always_inline]] inline int convert_jigyosyo(text_reader& in, const std::string& in_name) {
    out_file out;
    if (!out.create(result_path("jigyosyo.pcd"))) return fail_step(out.fault());
    split_line tmp;
    csv_line line;
    bool ok;
    int ken = -1;  // the prefecture of the record before: the file is grouped by prefecture
    while (next_record_line(in, in_name, line, ok)) {
        std::size_t len;
        // The line is built in the file's buffer: no copy.
        char* out_buff1 = out.line_room(line_size);
        if (!out_buff1) return fail_step(out.fault());
        if (auto f = format_jigyosyo<popcnt>(out_buff1, len, line, tmp)) return report_fault(f, in_name, in.line_no());
        ken = ken_of_record(checked_field(tmp, jigyosyo_field::ken), ken, in_name, in.line_no());
        if (ken < 0) return 1;
        out.put_line(len);
    }
    if (!ok) return 1;
    if (!out.commit()) return fail_step(out.fault());
    return 0;
}

struct jigyosyo_loop {
    template <bool popcnt>
    [[gnu::always_inline]] static int run(text_reader& in, const std::string& in_name) {
        return convert_jigyosyo<popcnt>(in, in_name);
    }
};

}  // namespace

record_fault format_jigyosyo_record(char* out_buff1, std::size_t& len, const csv_line& line,
                                    split_line& tmp) {
    return format_jigyosyo<false>(out_buff1, len, line, tmp);
}

int make_jigyosyo_file() { return convert_csv_input<jigyosyo_loop>("Jigyosyo.csv"); }
