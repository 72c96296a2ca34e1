// libFuzzer target: arbitrary bytes through the text reader, both CSV
// splits and the record formatters. Any crash or sanitizer report is a
// fault; so is a fast split that differs from the byte-by-byte one, or a
// formatted line that is not one well-formed tab-separated line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "convert/steps.h"
#include "fuzz_records.h"
#include "platform/os.h"
#include "platform/text_reader.h"
#include "records/csv.h"

fuzz_reach fuzz_reached;

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

bool same(const split_line& a, const split_line& b) {
    if (a.count != b.count || a.bad != b.bad) return false;
    for (int n = 0; n < a.count; ++n)
        if (field_at(a, n) != field_at(b, n)) return false;
    return true;
}

int columns_of(std::string_view out) { return 1 + int(std::count(out.begin(), out.end(), '\t')); }

// The columns of each formatter's line, as it formats a plain record: every
// line it formats has as many.
const int ken_columns = [] {
    split_line tmp;
    char out[line_size];
    std::size_t len = 0;
    std::string_view ken_mei;
    require(!format_ken_record(ken_mei, out, len, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14\n", tmp), "plain address record");
    return columns_of({out, len});
}();
const int office_columns = [] {
    split_line tmp;
    char out[line_size];
    std::size_t len = 0;
    require(!format_jigyosyo_record(out, len, "0,1,2,3,4,5,6,7,8,9,10,11,12\n", tmp), "plain office record");
    return columns_of({out, len});
}();

// One well-formed line: columns TAB-separated, no CR or NUL, its only LF last.
void check_line(std::string_view out, int columns) {
    require(!out.empty() && out.size() < line_size && out.back() == '\n', "line end");
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        require(out[i] != '\n' && out[i] != '\r' && out[i] != '\0', "stray byte in a line");
    require(columns_of(out) == columns, "column count");
}

// The file the reader reads each input from, removed at exit.
struct input_file {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("pcdconv-fuzz-" + std::to_string(os::process_id()))).string();
    ~input_file() { os::remove_file(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const input_file file;
    const std::string& path = file.path;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // A small block, so that lines straddle block ends.
    text_reader in(line_size - 1, text_reader::min_block(line_size - 1) + size % 997);
    require(in.open(path.c_str()), "open");
    static split_line fast, slow, tmp;
    char out[line_size];
    std::string_view line;
    for (;;) {
        auto got = in.next(line);
        if (got == text_reader::status::failed) ++fuzz_reached.failures;
        if (got == text_reader::status::end || got == text_reader::status::failed) break;
        if (got == text_reader::status::long_line) ++fuzz_reached.long_lines;
        require(line.size() <= line_size - 1, "line length");
        split_csv_line(line, fast);
        split_csv_line_bytewise(line, slow);
        require(same(fast, slow), "the two splits differ");
        std::size_t len = 0;
        std::string_view ken_mei;
        if (!format_ken_record(ken_mei, out, len, line, tmp)) {
            check_line({out, len}, ken_columns);
            ++fuzz_reached.ken_lines;
        }
        if (!format_jigyosyo_record(out, len, line, tmp)) {
            check_line({out, len}, office_columns);
            ++fuzz_reached.office_lines;
        }
        int n = prefix_value(line);
        require(n >= -99 && n <= 999, "prefix range");
    }
    return 0;
}
