// The two CSV steps' hot path of one variant: their loops and their record
// steps, each variant compiled in its own source file for its processors
// (csv_loops_base.cpp for every processor, csv_loops_avx2.cpp for those that
// mark with AVX2), and the one chosen with the marking.
#pragma once

#include <cstddef>

#include "records/csv_marks.h"
#include "records/csv_split.h"
#include "records/record_fault.h"

struct csv_loops {
    /// Step 1's and step 2's loops over the CSV input name, as open_input
    /// finds it: the step's status.
    int (*ken)(const char* name);
    int (*jigyosyo)(const char* name);
    /// The record steps of the two layouts (record_step), writing into out
    /// (room for line_size bytes), as the loops run them: for the tests and
    /// the fuzzer.
    record_fault (*ken_record)(const csv_line& line, split_line& tmp, char* out, std::size_t& len);
    record_fault (*jigyosyo_record)(const csv_line& line, split_line& tmp, char* out, std::size_t& len);
};

/// The hot path compiled for every processor.
extern const csv_loops base_loops;

#ifdef PCDCONV_AVX2
/// The hot path compiled for the processors that mark with AVX2.
extern const csv_loops avx2_loops;
#endif

/// The hot path of the marking variant in use (mark_variant_in_use()).
inline const csv_loops& loops_in_use() {
#ifdef PCDCONV_AVX2
    if (mark_variant_in_use() == mark_variant::avx2) return avx2_loops;
#endif
    return base_loops;
}
