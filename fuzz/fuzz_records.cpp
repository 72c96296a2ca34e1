// libFuzzer target: arbitrary bytes through the text reader, the CSV splits
// and the record formatters, once with each way of marking. Any crash or
// sanitizer report is a fault; so is a fast split that differs from the
// byte-by-byte one, or a formatted line that is not one well-formed
// tab-separated line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/record_step.h"
#include "convert/steps.h"
#include "fuzz_records.h"
#include "os/os.h"
#include "marked_line.h"
#include "records/csv_fields.h"
#include "records/csv_marks.h"
#include "records/record_fault.h"
#include "text/text_reader.h"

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
    require(!format_ken_record(ken_mei, out, len, marked_line("0,1,2,3,4,5,6,7,8,9,10,11,12,13,14\n").line(), tmp),
            "plain address record");
    return columns_of({out, len});
}();
const int office_columns = [] {
    split_line tmp;
    char out[line_size];
    std::size_t len = 0;
    require(!format_jigyosyo_record(out, len, marked_line("0,1,2,3,4,5,6,7,8,9,10,11,12\n").line(), tmp),
            "plain office record");
    return columns_of({out, len});
}();

// The first n fields alike, and the same verdict on them.
bool same_first(const split_line& fast, const split_line& slow, int n) {
    if (std::min(fast.count, n + 1) != std::min(slow.count, n + 1)) return false;
    for (int k = 0; k < std::min(n, slow.count); ++k)
        if (field_at(fast, k) != field_at(slow, k)) return false;
    const std::uint64_t first = (std::uint64_t(1) << std::min(n, 63)) - 1;
    return (fast.bad & first) == (slow.bad & first);
}

// One well-formed line: columns TAB-separated, no CR or NUL, its only LF last.
void check_line(std::string_view out, int columns) {
    require(!out.empty() && out.size() < line_size && out.back() == '\n', "line end");
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        require(out[i] != '\n' && out[i] != '\r' && out[i] != '\0', "stray byte in a line");
    require(columns_of(out) == columns, "column count");
}

// A line's number, how the reader gave it, and what the address record
// step made of it: a fault, or its line.
std::string step_said(long no, text_reader::status got, record_fault f = {}, std::string_view out = {}) {
    std::string s = std::to_string(no) + " " + std::to_string(int(got)) + " ";
    return s + (f ? "fault " + std::to_string(int(f.kind)) + " " + std::to_string(f.field) : std::string(out));
}

// The input read as step 1's loop reads it: the record step finds each
// line's end in the marks, the reader takes the lines that lie whole there,
// next() gives the rest. Each line's step_said, as the lines delivered one
// by one give them.
std::vector<std::string> walked_as_delivered(const std::string& path, std::size_t block) {
    text_reader in(line_size - 1, mark_csv, block);
    require(in.open(path.c_str()), "open");
    static split_line tmp;
    char out[line_size];
    std::vector<std::string> said;
    auto take = [&](line_start line, auto&& whole) {
        std::size_t len = 0;
        ken_seen none;
        const auto f = record_step<ken_record>(line, whole, tmp, none, [&](int) { return out; }, len);
        if (f.kind != record_fault::partial) said.push_back(step_said(in.line_no(), text_reader::status::line, f, {out, len}));
        return true;
    };
    for (;;) {
        in.for_each_marked_start(take);
        csv_line line;
        const auto got = in.next(line.text);
        if (got != text_reader::status::line) {
            said.push_back(step_said(in.line_no(), got));
            if (got == text_reader::status::end || got == text_reader::status::failed) return said;
            continue;
        }
        line.marks = in.marks();
        take(line_start{line.text.data(), line.marks}, known_end{line.text.size()});
    }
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

    for (auto v : {mark_variant::portable, mark_variant::sse2, mark_variant::avx2}) {
        if (!mark_variant_available(v)) continue;
        use_mark_variant(v);
        // A small block, so that lines straddle block ends.
        text_reader in(line_size - 1, mark_csv, text_reader::min_block(line_size - 1) + size % 997);
        require(in.open(path.c_str()), "open");
        static split_line fast, slow, tmp;
        char out[line_size];
        std::string_view line;
        std::vector<std::string> delivered;  // each line's number and what the address record step made of it
        for (;;) {
            auto got = in.next(line);
            if (got == text_reader::status::failed) ++fuzz_reached.failures;
            if (got != text_reader::status::line) delivered.push_back(step_said(in.line_no(), got));
            if (got == text_reader::status::end || got == text_reader::status::failed) break;
            if (got == text_reader::status::long_line) ++fuzz_reached.long_lines;
            require(line.size() <= line_size - 1, "line length");
            split_csv_line_bytewise(line, slow);
            if (got == text_reader::status::line) {
                const csv_line marked{line, in.marks()};
                for (int n : {1, 9, int(line_size)}) {
                    split_csv_fields(marked, n, fast);
                    require(same_first(fast, slow, n), "the first fields differ from the byte-by-byte split");
                }
                split_csv_head<9>(marked, fast);
                require(same_first(fast, slow, 9), "the formatters' split differs from the byte-by-byte split");
                std::size_t len = 0;
                std::string_view ken_mei;
                const auto f = format_ken_record(ken_mei, out, len, marked, tmp);
                delivered.push_back(step_said(in.line_no(), text_reader::status::line, f, {out, len}));
                if (!f) {
                    check_line({out, len}, ken_columns);
                    ++fuzz_reached.ken_lines;
                }
                if (!format_jigyosyo_record(out, len, marked, tmp)) {
                    check_line({out, len}, office_columns);
                    ++fuzz_reached.office_lines;
                }
            }
            split_csv_line(line, fast);
            require(same(fast, slow), "the two splits differ");
            int n = prefix_value(line);
            require(n >= -99 && n <= 999, "prefix range");
        }
        require(walked_as_delivered(path, text_reader::min_block(line_size - 1) + size % 997) == delivered,
                "the walk's record steps differ from those of the lines delivered");
    }
    use_mark_variant(best_mark_variant());
    return 0;
}
