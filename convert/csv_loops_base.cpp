// The two CSV steps' hot path for every processor.
#define PCDCONV_LOOPS_TARGET
#include "csv_loops_body.h"

const csv_loops base_loops = {ken_run, jigyosyo_run, one_record<ken_record>, one_record<jigyosyo_record>};
