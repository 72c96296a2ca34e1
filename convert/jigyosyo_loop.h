// Step 2's loop: every record of Jigyosyo.csv into the business-office
// file. Compiled once for each variant (csv_loops_*.cpp), each time for that
// variant's processors.
#pragma once

#include <string>

#include "run/out_file.h"
#include "run/result_names.h"
#include "text/report.h"
#include "text/text_reader.h"
#include "record_input.h"

namespace jigyosyo_loop {

// The records of in into the business-office file.
[[gnu::always_inline]] inline int run(text_reader& in, const std::string& in_name) {
    out_file out;
    if (!out.create(result_path(office_file_name))) return fail_step(out.fault());
    // One file for all prefectures: a record of another is no turn.
    if (!take_records<jigyosyo_record>(in, in_name, out, [](int) { return true; })) return 1;
    // Said before the file is replaced by an empty one, as a file of 0
    // bytes is more likely a download that failed than a month without offices.
    if (in.empty()) diag(in_name, 0, "is empty: jigyosyo.pcd is emptied");
    if (!out.commit()) return fail_step(out.fault());
    return 0;
}

}  // namespace jigyosyo_loop
