// Step 3: the conversion DB file. Each distinct three-digit prefix of the
// prefecture files, paired with the data-set name of the first prefecture,
// in table order, whose file holds it.
#include "run/manifest.h"
#include "run/out_file.h"
#include "run/recovery.h"
#include "run/result_names.h"
#include "records/csv_marks.h"
#include "records/csv_rule.h"
#include "records/ken_tbl.h"
#include "text/bytes.h"
#include "text/report.h"
#include "text/text_reader.h"
#include "steps.h"

namespace {

// 変換DBファイルオープン失敗 (failed to open the conversion DB file)
constexpr std::string_view msg_db_open =
    "\x95\xcf\x8a\xb7" "DB" "\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76\x83\x93"
    "\x8e\xb8\x94\x73";

// 県名ファイルオープン失敗 (failed to open prefecture-name file)
constexpr std::string_view msg_ken_open =
    "\x8c\xa7\x96\xbc\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76\x83\x93\x8e\xb8"
    "\x94\x73";

constexpr int prefix_min = -99;  // three bytes hold "-99" to "999"
constexpr int prefix_max = 999;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int prefix_value(std::string_view line) {
    if (line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]))
        return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    char b[3] = {};
    for (std::size_t i = 0; i < 3 && i < line.size(); ++i) b[i] = line[i];
    int i = 0;
    while (i < 3 && is_space(b[i])) ++i;
    bool minus = false;
    if (i < 3 && (b[i] == '+' || b[i] == '-')) minus = b[i++] == '-';
    int n = 0;
    while (i < 3 && is_digit(b[i])) n = n * 10 + (b[i++] - '0');
    return minus ? -n : n;
}

std::size_t format_prefix_line(char* out, int prefix, std::string_view db_name) {
    char* o = out;
    if (prefix < 0) *o++ = '-';
    int v = prefix < 0 ? -prefix : prefix;  // at most 999
    *o++ = char('0' + v / 100);
    *o++ = char('0' + v / 10 % 10);
    *o++ = char('0' + v % 10);
    *o++ = '\t';
    o = copy_bytes(o, db_name.data(), db_name.size());
    *o++ = '\n';
    return std::size_t(o - out);
}

int make_prefix_index() {
    // The files outlive their writers, which close them first: Windows
    // removes no file that is still open.
    staged_file index, sums;
    out_file out;
    const std::string db_path = result_path(index_file_name);
    if (!out.create(index, db_path)) {
        say({"\n", msg_db_open, "=", db_path, "\n"});
        return fail_step(out.fault());
    }
    bool seen[prefix_max - prefix_min + 1] = {};
    text_reader in(line_size - 1, mark_lines);
    std::string_view line;
    char out_buff[line_size];
    for (const auto& row : ken_tbl) {
        const std::string path = result_path(row.file);
        say({"file=", path, "\n"});
        // A FIFO or a device here neither blocks nor feeds the run. A file
        // this run did not put in place is listed in SHA256SUMS as it is
        // read here.
        file_sum read_back;
        const bool hash = !written_by_run(row.file);
        if (!in.open_fd(open_result_file(row.file), hash ? &read_back : nullptr)) {
            say({"\n", msg_ken_open, "=", row.file, "\n"});
            in.report(path);
            return 1;
        }
        // Each value met for the first time is said and written. A file is
        // mostly in the order of its codes: most lines start as the line
        // before does.
        std::uint32_t last = ~std::uint32_t(0);  // no line's key
        // Out of the walk's way: it keeps its place in registers.
        auto met = [&](std::string_view line) __attribute__((noinline)) {
            int n = prefix_value(line);
            if (seen[n - prefix_min]) return true;
            seen[n - prefix_min] = true;
            std::size_t len = format_prefix_line(out_buff, n, row.db_name);
            say({{out_buff, len}});
            return out.write_line({out_buff, len});
        };
        auto take = [&](std::string_view line) {
            const std::uint32_t key = prefix_key(line);
            if (key == last) return true;
            last = key;
            return met(line);
        };
        for (;;) {
            // The lines in the marks read so far, then one line by next().
            // Only the first three bytes count, and a CR there reads as the
            // LF it becomes: the lines as they stand.
            if (!in.for_each_marked_raw_line(take)) return fail_step(out.fault());
            auto got = in.next(line);
            if (got == text_reader::status::end) break;
            if (got == text_reader::status::failed) {
                in.report(path);
                return 1;
            }
            // A line longer than a line buffer still has its first three bytes.
            if (!take(line)) return fail_step(out.fault());
        }
        in.close();
        if (hash) note_digest(row.file, read_back, false);
    }
    if (!out.close()) return fail_step(out.fault());
    // Where this run put every file of steps 1 and 2 in place, none can be
    // of another edition, whatever records stand.
    bool all_written = written_by_run(office_file_name);
    for (const auto& row : ken_tbl) all_written = all_written && written_by_run(row.file);
    if (!all_written && replace_may_stand_before(dir_at(result_dir_name), 3, written_by_run)) {
        // SHA256SUMS vouches for one run's whole set, which these may not be.
        diag(result_path(manifest_file_name), 0,
             "left as it was: an earlier run's replace is not finished (said above), so the outputs may not be one "
             "run's set");
        staged_file* const index_only[] = {&index};
        if (const io_fault f = publish(index_only, 1)) return fail_step(f);
        return 0;
    }
    // The index and the digests of the whole set, in one pass.
    out_file list("\n", 4096);
    if (!list.create(sums, result_path(manifest_file_name)) || !list.write(manifest_text(index.sum())) ||
        !list.close())
        return fail_step(list.fault());
    staged_file* const both[] = {&index, &sums};
    if (const io_fault f = publish(both, 2)) return fail_step(f);
    return 0;
}
