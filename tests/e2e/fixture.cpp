// The fixture's inputs and what a run makes of them, and the helpers that
// find a run's own files in result.
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fnmatch.h>
#include <thread>
#include <unistd.h>

#include "outputs_list.h"
#include "records/ken_tbl.h"
#include "text/file_sum.h"

// Builds CSV input for a conversion run together with the bytes expected back, and checks what is
// left in the result directory. Both sides come from the same row helpers: row i of ken_tbl gives
// one input record, one expected step 1 file and one zipmap line, so changing a helper moves input
// and expectation together. Output names come from listed_outputs(), whose step 1 order must match
// ken_tbl, since a file's position there serves as its row. Steps count from 1, and at() throws
// for a step outside the list. The later helpers poll, or compare directory listings, around a
// running process.
const std::vector<std::string>& outputs_of_step(int step) { return listed_outputs().at(step - 1); }

const std::vector<std::string>& ken_files() { return outputs_of_step(1); }

std::vector<std::string> run_outputs() {
    std::vector<std::string> all;
    for (const auto& step : listed_outputs()) all.insert(all.end(), step.begin(), step.end());
    return all;
}

std::size_t outputs_through_step(int last_step) {
    std::size_t n = 0;
    for (int step = 1; step <= last_step; ++step) n += outputs_of_step(step).size();
    return n;
}

const std::string msg_new_ken_open =
    "\x90\x56\x8b\x4b\x8c\xa7\x96\xbc\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76\x83\x93"
    "\x8e\xb8\x94\x73";
// These bytes are also the tail of msg_new_ken_open, so a substring search for this message
// matches that one too.
const std::string msg_ken_open =
    "\x8c\xa7\x96\xbc\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76\x83\x93\x8e\xb8\x94\x73";

const std::string empty_ken_all_said = "pcdconv: ken_all.csv: is empty: the prefecture files are left as they are\n";

const std::string city = "\x82\x60\x8e\x73";
// The second byte, 0x5c, is the ASCII backslash, so a reader that handled escapes byte by byte
// would damage this text.
const std::string town = "\x95\x5c\x92\xac";

// Only the five arguments vary; the other fields are the same for every row. Arguments are pasted
// in unescaped, so a double quote in one would break the record.
std::string ken_record(std::string_view old, std::string_view zip, std::string_view ken,
                       std::string_view city, std::string_view town) {
    std::string r = "01101,\"";
    r.append(old).append("\",\"").append(zip);
    r += "\",\"\xce\xaf\xb6\xb2\xc4\xde\xb3\",\"\xbb\xaf\xce\xdf\xdb\xbc\",\"\xb1\xbb\xcb\",\"";
    r.append(ken).append("\",\"").append(city).append("\",\"").append(town);
    r += "\",0,0,1,0,0,0\r\n";
    return r;
}

// Keeps the padding of old, so the line for row 0 starts with "100", two spaces and a tab.
std::string ken_line(std::string_view old, std::string_view zip, std::string_view ken,
                     std::string_view city, std::string_view town) {
    std::string l;
    l.append(old).append("\t").append(zip).append("\t").append(ken).append("\t");
    l.append(city).append("\t").append(town).append("\r\n");
    return l;
}

// Here zip comes before old, the reverse of ken_record. Both are string views, so swapped
// arguments still compile.
std::string office_record(std::string_view name, std::string_view ken, std::string_view city,
                          std::string_view town, std::string_view rest, std::string_view zip,
                          std::string_view old) {
    std::string r = "01101,\"\xb6\xcc\xde\",\"";
    r.append(name).append("\",\"").append(ken).append("\",\"").append(city).append("\",\"");
    r.append(town).append("\",\"").append(rest).append("\",\"").append(zip).append("\",\"");
    r.append(old).append("\",\"\x8e\x44\x96\x79\",0,0,0\r\n");
    return r;
}

// Always five characters for the table's rows: even rows are padded with two spaces, odd ones end
// in 01. Row 0 gives "100  " and row 1 gives "11001".
std::string fixture_old(int row) {
    return std::to_string(100 + 10 * row) + (row % 2 ? "01" : "  ");
}

// Shares its first three digits with fixture_old of the same row: row 12 gives 2200001 and old
// code "220  ".
std::string fixture_zip(int row) { return std::to_string(100 + 10 * row) + "0001"; }

std::string result_file_of(int row) { return "result/" + ken_files().at(row); }

// Taking zip as an argument lets a caller change one row's code and get the matching output from
// ken_line_of with the same value. The row is not range-checked here, unlike in result_file_of.
std::string ken_record_of(int row, std::string_view zip) {
    return ken_record(fixture_old(row), zip, ken_tbl[row].name, city, town);
}

std::string ken_line_of(int row, std::string_view zip) {
    return ken_line(fixture_old(row), zip, ken_tbl[row].name, city, town);
}

std::string fixture_ken_all() {
    std::string s;
    for (int i = 0; i < int(ken_tbl.size()); ++i)
        s += ken_record_of(i, fixture_zip(i));
    return s;
}

std::string fixture_ken_file(int row) {
    return ken_line_of(row, fixture_zip(row));
}

namespace {
const std::string company = "\x8a\x94\x8e\xae\x89\xef\x8e\xd0";  // 株式会社
const std::string chome = "\x82\x54\x92\x9a\x96\xda";            // ５丁目
}  // namespace

std::string fixture_jigyosyo() {
    return office_record(company, ken_tbl[0].name, city, town, chome, "0608621", "060  ") +
           office_record(company + "\x82\x60", ken_tbl[12].name, city, town, "", "1008799", "100  ") +
           office_record(company + "\x82\x61", ken_tbl[46].name, city, town, chome, "9008501", "90001");
}

// Written out by hand to mirror fixture_jigyosyo, so the two must be edited together. The codes
// move to the front, and ken, city, town and rest run together as one field.
std::string fixture_jigyosyo_pcd() {
    return "060  \t0608621\t" + company + "\t" + std::string(ken_tbl[0].name) + city + town + chome + "\r\n" +
           "100  \t1008799\t" + company + "\x82\x60\t" + std::string(ken_tbl[12].name) + city + town + "\r\n" +
           "90001\t9008501\t" + company + "\x82\x61\t" + std::string(ken_tbl[46].name) + city + town + chome +
           "\r\n";
}

std::string fixture_zipmap() {
    std::string s;
    for (int i = 0; i < int(ken_tbl.size()); ++i)
        s += std::to_string(100 + 10 * i) + "\t" + std::string(ken_tbl[i].db_name) + "\r\n";
    return s;
}

std::string manifest_of(const result_files& outputs) {
    std::string s;
    for (const auto& [name, bytes] : outputs) {  // a map: sorted by name
        file_sum sum;
        sum.add(bytes.data(), bytes.size());
        // Lines end in a bare \n, unlike the \r\n of the .pcd files.
        s += sum.hex() + "  " + name + "\n";
    }
    return s;
}

std::string fixture_manifest() {
    result_files all;
    for (const auto& name : run_outputs())
        if (name != "SHA256SUMS") all[name] = fixture_output(name);
    return manifest_of(all);
}

std::string fixture_output(const std::string& name) {
    const auto& ken = ken_files();
    if (auto at = std::find(ken.begin(), ken.end(), name); at != ken.end()) return fixture_ken_file(int(at - ken.begin()));
    if (name == "jigyosyo.pcd") return fixture_jigyosyo_pcd();
    if (name == "zipmap.pcd") return fixture_zipmap();
    if (name == "SHA256SUMS") return fixture_manifest();
    // A non-fatal failure: the test goes on with empty bytes but is still marked as failed.
    ADD_FAILURE() << "the fixture gives no bytes for the output " << name;
    return {};
}

std::string fixture_step1_stdout() {
    std::string s;
    for (const auto& file : ken_files()) s += "file=" + file + "\n";
    return s;
}

// Step 1's lines carry bare file names; the later ones carry the result/ prefix, each followed by
// that row's zipmap pair ending in \n.
std::string fixture_stdout() {
    std::string s = fixture_step1_stdout();
    for (int i = 0; i < int(ken_tbl.size()); ++i)
        s += "file=" + result_file_of(i) + "\n" + std::to_string(100 + 10 * i) + "\t" +
             std::string(ken_tbl[i].db_name) + "\n";
    return s;
}

void lay_fixture(const work_dir& dir) {
    dir.write("ken_all.csv", fixture_ken_all());
    dir.write("Jigyosyo.csv", fixture_jigyosyo());
}

const std::string earlier = "earlier\r\n";

// The returned map can be passed as before to expect_left_by_failed_step1, which then proves that
// no output was replaced.
result_files lay_earlier_outputs(const work_dir& dir) {
    result_files laid;
    for (const auto& name : run_outputs()) laid[name] = earlier;
    for (const auto& [name, bytes] : laid) dir.write("result/" + name, bytes);
    return laid;
}

void expect_left_by_failed_step1(const work_dir& dir, const run_result& r, const std::string& case_name,
                                 const result_files& before) {
    // Step 1 publishes its files only when it has read its whole input:
    // after a failure result is as it was, with no temporary file.
    const result_files& want = before;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : want) names.push_back(name);
    // The names come from a map and so are sorted, which result_names() must match. Comparing
    // whole lists also catches extra files, not just missing ones.
    EXPECT_EQ(dir.result_names(), names) << case_name << "\n" << r.shown;
    for (const auto& [name, bytes] : want)
        EXPECT_EQ(dir.read("result/" + name), bytes) << case_name << ": result/" << name;
}

namespace {
std::vector<std::string> names_like(const work_dir& dir, const char* pattern) {
    std::vector<std::string> found;
    for (const auto& n : dir.result_names())
        if (::fnmatch(pattern, n.c_str(), 0) == 0) found.push_back(n);
    return found;
}
}  // namespace

std::vector<std::string> temporaries_in(const work_dir& dir) { return names_like(dir, ".pcdconv-*.tmp"); }

std::vector<std::string> records_in(const work_dir& dir) { return names_like(dir, ".pcdconv-*.pass"); }

// The pattern has no wildcard, and fnmatch takes a dot literally, so only that exact name matches.
bool has_lock_file(const work_dir& dir) { return !names_like(dir, ".pcdconv.lock").empty(); }

bool has_run_files(const work_dir& dir) { return !temporaries_in(dir).empty() || !records_in(dir).empty(); }

// Gives up after 2000 sleeps of 5 ms, at least 10 seconds, with one last check after the final
// sleep. ready may run many times, but never again once it has returned true.
bool wait_until(const std::function<bool()>& ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ready();
}

int fifo_writer(const std::string& path) {
    int fd = -1;
    // A non-blocking open for writing fails on a FIFO until some process has it open for reading,
    // so success also shows that the reader has arrived. A blocking open could hang the test if
    // the reader never came.
    wait_until([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    // Clears O_NONBLOCK so that later writes wait when the pipe is full instead of failing. The
    // caller must close the descriptor, which is -1 if the wait ran out.
    if (fd >= 0) ::fcntl(fd, F_SETFL, 0);
    return fd;
}
