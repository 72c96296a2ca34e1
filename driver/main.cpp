// pcdconv: the two published postal-code files into the data files of a
// postal-code database. Runs the three steps in their fixed order; the first
// failure ends the run with exit status 1, running out of memory too.
#include <new>

#include "convert/steps.h"
#include "run/run_guard.h"

int main(int, char**) {
    try {
        if (!start_run()) return end_run(1);
        int status = 0;
        if (make_ken_files() != 0 || make_jigyosyo_file() != 0 || make_prefix_index() != 0) status = 1;
        return end_run(status);
    } catch (const std::bad_alloc&) {
        // Caught here, so that the steps unwound: their temporary files are gone.
        return end_run_out_of_memory();
    }
}
