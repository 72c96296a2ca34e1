// Step 2: the business-office file. One line per office record of
// Jigyosyo.csv, in input order: old code, postal code, office name and the
// address in one piece, TAB-separated.
#include "csv_loops.h"
#include "steps.h"

record_fault format_jigyosyo_record(char* out_buff1, std::size_t& len, const csv_line& line,
                                    split_line& tmp) {
    return loops_in_use().jigyosyo_record(line, tmp, out_buff1, len);
}

int make_jigyosyo_file() { return loops_in_use().jigyosyo("Jigyosyo.csv"); }
