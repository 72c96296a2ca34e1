// Step 2's loop: every record of Jigyosyo.csv into the business-office
// file. Compiled once for each variant (csv_loops_*.cpp), each time for that
// variant's processors.
#pragma once

#include <string>

#include "run/out_file.h"
#include "run/result_names.h"
#include "text/text_reader.h"
#include "record_input.h"
#include "record_step.h"

namespace jigyosyo_loop {

// The records of in into the business-office file.
[[gnu::always_inline]] inline int run(text_reader& in, const std::string& in_name) {
    out_file out;
    if (!out.create(result_path(office_file_name))) return fail_step(out.fault());
    int ken = -1;  // the prefecture of the record before: the file is grouped by prefecture
    // The line is built in the file's buffer, its room taken once the
    // record is checked, as step 1 does: no copy, and a line that is not
    // whole or is refused writes nothing out.
    auto room = [&](int row) __attribute__((always_inline)) -> char* {
        if ((ken = row) < 0) {
            report_unknown_ken(in_name, in.line_no());
            return nullptr;
        }
        char* out_buff1 = out.line_room(line_size);
        if (!out_buff1) fail_step(out.fault());
        return out_buff1;
    };
    split_line tmp;
    // A line not whole in the marks is taken again once the reader delivers it.
    auto take = [&](line_start line, auto&& whole) __attribute__((always_inline)) {
        std::size_t len;
        if (auto f = record_step<jigyosyo_record>(line, whole, tmp, ken, room, len))
            return f.kind == record_fault::partial || (report_fault(f, in_name, in.line_no()), false);
        out.put_line(len);
        return true;
    };
    if (!take_record_lines(in, in_name, take)) return 1;
    if (!out.commit()) return fail_step(out.fault());
    return 0;
}

}  // namespace jigyosyo_loop
