// The one whole-run fixture that every end-to-end case starts from: an
// address record for each of the 47 prefectures, in table order, and a few
// business offices. A case changes only what it is about.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

/// The files that step 1, 2 or 3 of a run writes in result, in the order it
/// writes them: step 1 the prefecture files in table order, step 2 the
/// business-office file, step 3 the conversion DB file and SHA256SUMS, the
/// digests of all of them. As the list of outputs gives them
/// (tests/outputs.tsv, common/outputs_list.h).
const std::vector<std::string>& outputs_of_step(int step);
/// The prefecture files: step 1's, one for each row of the fixture.
const std::vector<std::string>& ken_files();
/// Every output of a run, in order.
std::vector<std::string> run_outputs();
/// How many outputs steps 1 to last_step write.
std::size_t outputs_through_step(int last_step);

/// An address record in the published layout (15 fields, quoted text, CR LF).
std::string ken_record(std::string_view old, std::string_view zip, std::string_view ken,
                       std::string_view city, std::string_view town);

/// The prefecture-file line of that record, as stored (CR LF).
std::string ken_line(std::string_view old, std::string_view zip, std::string_view ken,
                     std::string_view city, std::string_view town);

/// A business-office record in the published layout (13 fields, quoted text, CR LF).
std::string office_record(std::string_view name, std::string_view ken, std::string_view city,
                          std::string_view town, std::string_view rest, std::string_view zip,
                          std::string_view old);

extern const std::string city;   // Ａ市, with no byte of note
extern const std::string town;   // 表町: its first second byte is 0x5C

/// The fixture's old code of row i: three digits "100" + 10 i, padded with two
/// spaces in even rows and followed by "01" in odd ones.
std::string fixture_old(int row);
std::string fixture_zip(int row);

/// result/ and the prefecture file of row.
std::string result_file_of(int row);

/// The address record of row with the fixture's old code, city and town and
/// the postal code zip, and its prefecture-file line.
std::string ken_record_of(int row, std::string_view zip);
std::string ken_line_of(int row, std::string_view zip);

/// The fixture's ken_all.csv and Jigyosyo.csv.
std::string fixture_ken_all();
std::string fixture_jigyosyo();

/// What a run on the fixture writes.
std::string fixture_ken_file(int row);
std::string fixture_jigyosyo_pcd();
std::string fixture_zipmap();
/// The SHA256SUMS of a whole run over the fixture's outputs.
std::string fixture_manifest();
/// What a run on the fixture writes at the output name: one of the above.
/// A listed output with none here fails the test that asks for it.
std::string fixture_output(const std::string& name);
/// Its whole standard output (LF, "/"; pass it through console()).
std::string fixture_stdout();
/// The "file=" lines that step 1 prints.
std::string fixture_step1_stdout();

/// The program's own messages, as the Shift-JIS bytes they are.
extern const std::string msg_new_ken_open;  // 新規県名ファイルオープン失敗
extern const std::string msg_ken_open;      // 県名ファイルオープン失敗

/// What a run says on standard error (LF) of an empty ken_all.csv, which
/// the tests of step 3 lay so that step 1 writes nothing.
extern const std::string empty_ken_all_said;

/// Writes the fixture's inputs into dir (which has result/).
void lay_fixture(const work_dir& dir);

/// Files in result, by name, and their bytes.
using result_files = std::map<std::string, std::string>;

/// The SHA256SUMS that lists these outputs: a line "DIGEST  NAME" with an
/// LF for each, sorted by name, as sha256sum -c reads it.
std::string manifest_of(const result_files& outputs);

/// What the outputs of an earlier run hold in the failure cases: "earlier", CR LF.
extern const std::string earlier;

/// Lays every output of an earlier run, each holding `earlier`, and returns them.
result_files lay_earlier_outputs(const work_dir& dir);

/// Checks what a failed step 1 leaves in result: every file as it was
/// before the run (before), and nothing else: no temporary file. The one
/// place that says what a failed step 1 leaves; case_name names the case in
/// messages.
void expect_left_by_failed_step1(const work_dir& dir, const run_result& r, const std::string& case_name,
                                 const result_files& before);

/// A run's own files in result, by kind, sorted: its temporary files
/// (.pcdconv-*.tmp), its records of a replace (.pcdconv-*.pass). The lock
/// file (.pcdconv.lock), made where result cannot be locked, stays by design.
std::vector<std::string> temporaries_in(const work_dir& dir);
std::vector<std::string> records_in(const work_dir& dir);
bool has_lock_file(const work_dir& dir);
/// True while a temporary file or a record of a run is in result: what a
/// run that has ended leaves none of, unless it keeps a record for the next.
bool has_run_files(const work_dir& dir);

/// Polls every 5 ms, up to 10 s, until ready() holds: the run has reached
/// the point a case wants. False when it never does.
bool wait_until(const std::function<bool()>& ready);
/// The writing end of the FIFO at path, blocking, once the run has opened
/// it for reading; -1 when it never does.
int fifo_writer(const std::string& path);
