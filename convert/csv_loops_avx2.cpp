// The two CSV steps' hot path for the processors that mark with AVX2, with
// the instructions that every one of them has: the field count POPCNT, the
// separator walks BLSR and TZCNT.
#include "records/csv_marks.h"

#ifdef PCDCONV_AVX2
#define PCDCONV_LOOPS_TARGET __attribute__((target(PCDCONV_AVX2_PEERS)))
#include "csv_loops_body.h"

const csv_loops avx2_loops = {ken_run, jigyosyo_run, one_record<ken_record>, one_record<jigyosyo_record>};
#endif
