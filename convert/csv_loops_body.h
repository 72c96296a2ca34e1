// The body of each variant's source file (csv_loops_*.cpp): the table of
// the two steps' loops and record steps, every one of them compiled for
// the processors that the including file names in PCDCONV_LOOPS_TARGET (a
// target attribute, or nothing). The shared headers' inline functions are
// compiled into these four, with those instructions, and are otherwise
// compiled as for every processor: the copies of them that each file leaves
// for the linker, which keeps any one of them for every caller, hold none.
#include <cstddef>
#include <string>

#include "csv_loops.h"
#include "jigyosyo_loop.h"
#include "ken_loop.h"
#include "record_input.h"
#include "record_step.h"

namespace {

PCDCONV_LOOPS_TARGET int ken_run(const char* name) {
    return convert_csv_input(name, [](text_reader& in, const std::string& in_name) __attribute__((always_inline)) {
        return ken_loop::run(in, in_name);
    });
}

PCDCONV_LOOPS_TARGET int jigyosyo_run(const char* name) {
    return convert_csv_input(name, [](text_reader& in, const std::string& in_name) __attribute__((always_inline)) {
        return jigyosyo_loop::run(in, in_name);
    });
}

template <class R>
PCDCONV_LOOPS_TARGET record_fault one_record(const csv_line& line, split_line& tmp, char* out, std::size_t& len) {
    ken_seen none;
    return record_step<R>(line, tmp, none, [&](int) __attribute__((always_inline)) { return out; }, len);
}

}  // namespace
