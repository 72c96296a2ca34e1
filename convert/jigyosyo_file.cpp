// Step 2: the business-office file. One line per office record of
// Jigyosyo.csv, in input order: old code, postal code, office name and the
// address in one piece, TAB-separated.
#include "../platform/input_file.h"
#include "../platform/out_file.h"
#include "../records/ken_tbl.h"
#include "record_input.h"
#include "steps.h"

record_fault format_jigyosyo_record(char (&out_buff1)[line_size], std::size_t& len,
                                    std::string_view line, split_line& tmp) {
    split_csv_line(line, tmp);
    constexpr std::uint64_t used = 0x1FC;  // fields 2 to 8
    if (auto f = check_record(tmp, record_min_fields, used)) return f;
    // All views first: the copies below may alias anything, the compiler must assume.
    const auto old = field_at(tmp, 8), zip = field_at(tmp, 7), name = field_at(tmp, 2),
               ken = field_at(tmp, 3), city = field_at(tmp, 4), town = field_at(tmp, 5),
               rest = field_at(tmp, 6);
    char* o = put_field(out_buff1, old);
    *o++ = '\t';
    o = put_field(o, zip);
    *o++ = '\t';
    o = put_field(o, name);
    *o++ = '\t';
    o = put_field(o, ken);
    o = put_field(o, city);
    o = put_field(o, town);
    o = put_field(o, rest);
    *o++ = '\n';
    len = std::size_t(o - out_buff1);
    return {};
}

int make_jigyosyo_file() {
    text_reader in(line_size - 1);
    std::string in_name;
    if (!open_input(in, "Jigyosyo.csv", in_name)) return 1;
    out_file out;
    if (!out.create(result_path("jigyosyo.pcd"))) {
        out.report();
        return 1;
    }
    split_line tmp;
    char out_buff1[line_size];
    std::string_view line;
    bool ok;
    int ken = -1;  // the prefecture of the record before: the file is grouped by prefecture
    while (next_record_line(in, in_name, line, ok)) {
        std::size_t len;
        if (auto f = format_jigyosyo_record(out_buff1, len, line, tmp)) {
            report_fault(f, in_name, in.line_no());
            return 1;
        }
        // A name that is none of the 47 means another character set or
        // shifted columns: foreign bytes in a Shift-JIS data set.
        const auto ken_mei = field_at(tmp, 3);
        if (ken < 0 || ken_mei != ken_tbl[ken].name) {
            ken = find_ken(ken_mei);
            if (ken < 0) {
                report_unknown_ken(in_name, in.line_no());
                return 1;
            }
        }
        if (!out.write_line({out_buff1, len})) {
            out.report();
            return 1;
        }
    }
    if (!ok) return 1;
    if (!out.commit()) {
        out.report();
        return 1;
    }
    return 0;
}
