// Step 1: the prefecture files. Every record of ken_all.csv, cut down to
// old code, postal code, prefecture, city and town area, goes into the file
// of its prefecture. The published file lists its records prefecture by
// prefecture, so each file is normally written in one stretch; in any other
// order the files all stay open, each with a small buffer of its own.
#include "records/csv_fields.h"
#include "records/record_layout.h"
#include "csv_loops.h"
#include "steps.h"

record_fault format_ken_record(std::string_view& ken_mei, char* out_buff1,
                               std::size_t& len, const csv_line& line, split_line& tmp) {
    auto f = loops_in_use().ken_record(line, tmp, out_buff1, len);
    if (!f) ken_mei = field_checked_by_split(tmp, ken_field::ken);
    return f;
}

int make_ken_files() { return loops_in_use().ken("ken_all.csv"); }
