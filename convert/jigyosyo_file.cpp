// Step 2: the business-office file. One line per office record of
// Jigyosyo.csv, in input order: old code, postal code, office name and the
// address in one piece, TAB-separated.
#include <cstring>

#include "run/out_file.h"
#include "run/result_names.h"
#include "records/ken_tbl.h"
#include "record_input.h"
#include "record_step.h"
#include "steps.h"

namespace {

// The records of in into the business-office file.
[[gnu::always_inline]] inline int convert_jigyosyo(text_reader& in, const std::string& in_name) {
    out_file out;
    if (!out.create(result_path("jigyosyo.pcd"))) return out.fail_step();
    int ken = -1;  // the prefecture of the record before: the file is grouped by prefecture
    char* out_buff1 = nullptr;
    // The line is built in the file's buffer (its room taken before the
    // record is split): no copy.
    auto room = [&](int row) __attribute__((always_inline)) -> char* {
        if ((ken = row) < 0) {
            report_unknown_ken(in_name, in.line_no());
            return nullptr;
        }
        return out_buff1;
    };
    split_line tmp;
    csv_line line;
    bool ok;
    while (next_record_line(in, in_name, line, ok)) {
        std::size_t len;
        out_buff1 = out.line_room(line_size);
        if (!out_buff1) return out.fail_step();
        if (auto f = record_step<jigyosyo_record>(line, tmp, ken, room, len)) return report_fault(f, in_name, in.line_no());
        out.put_line(len);
    }
    if (!ok) return 1;
    if (!out.commit()) return out.fail_step();
    return 0;
}

struct jigyosyo_loop {
    [[gnu::always_inline]] static int run(text_reader& in, const std::string& in_name) {
        return convert_jigyosyo(in, in_name);
    }
};

}  // namespace

record_fault format_jigyosyo_record(char* out_buff1, std::size_t& len, const csv_line& line,
                                    split_line& tmp) {
    return record_step<jigyosyo_record>(line, tmp, -1, [&](int) { return out_buff1; }, len);
}

int make_jigyosyo_file() { return convert_csv_input<jigyosyo_loop>("Jigyosyo.csv"); }
