// The fuzz target without libFuzzer, so that any compiler builds it and the
// test suite runs it: every file named, and every file in each directory
// named, is run once as an input, then inputs made from the line limit
// itself, whatever it is. A broken check in the target aborts the run; so
// does a set of inputs that never reaches one of the target's checks.
//
//   fuzz_replay SEED_DIR_OR_FILE...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_records.h"
#include "records/csv_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

void run(const std::string& bytes) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A record of 15 plain fields whose line is len bytes as read (its CR LF as
// LF), its field 8 filling it.
std::string record_of(std::size_t len, bool crlf) {
    const std::string head = "0,1,2,3,4,5,6,7,", tail = ",9,10,11,12,13,14\n";
    std::string r = head + std::string(len - head.size() - tail.size(), 'x') + tail;
    if (crlf) r.insert(r.size() - 1, "\r");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz_replay: cannot read %s\n", f.string().c_str());
            return 1;
        }
        run({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
    // The lines around the limit, with each line end, and far beyond it.
    const std::string next = record_of(40, true);
    for (std::size_t len : {line_size - 2, line_size - 1, line_size, line_size + 1})
        for (bool crlf : {false, true}) run(record_of(len, crlf) + next);
    run(record_of(3 * line_size, true) + next);

    const auto& r = fuzz_reached;
    std::printf("fuzz_replay: %zu files; address lines %ld, office lines %ld, long lines %ld, refused inputs %ld\n",
                files.size(), r.ken_lines, r.office_lines, r.long_lines, r.failures);
    if (files.empty() || !r.ken_lines || !r.office_lines || !r.long_lines || !r.failures) {
        std::fprintf(stderr, "fuzz_replay: the inputs no longer reach every check of the target\n");
        return 1;
    }
    return 0;
}
