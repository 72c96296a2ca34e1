// pcdconv: the two published postal-code files into the data files of a
// postal-code database. Runs the three steps in their fixed order; the first
// failure ends the run with exit status 1.
#include "convert/steps.h"
#include "run/run_guard.h"

int main(int, char**) {
    if (!start_run()) return end_run(1);
    int status = 0;
    if (make_ken_files() != 0 || make_jigyosyo_file() != 0 || make_prefix_index() != 0) status = 1;
    return end_run(status);
}
