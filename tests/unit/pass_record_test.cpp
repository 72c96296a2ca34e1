// The record of a replace as text: what a pass writes reads back as it was
// written, and a text that is not a whole record of this build's is never
// taken for one, whatever is wrong with it.
#include <gtest/gtest.h>

#include <string>

#include "os/os.h"
#include "run/pass_record.h"
#include "run/result_names.h"
#include "temp_dir.h"

namespace {

// As long as file_sum says a checksum is, and in lower case, so a case can spoil it by one digit,
// one letter or one capital and nothing else.
const std::string sum(file_sum::hex_digits, 'a');
// The header depends on the platform the test is built for, so the same table runs on both: what
// is whole on one is other_platform on the other.
const std::string header = os::ids_have_inodes ? "pcdconv pass 2 inode swap\n" : "pcdconv pass 2 name move\n";
const std::string other_platform = os::ids_have_inodes ? "pcdconv pass 2 name move\n" : "pcdconv pass 2 inode swap\n";
// Hokkaido's file replacing an earlier one, Aomori's new: names of process 7.
const std::string line1 = "hokkaido.pcd\t.pcdconv-7-1.tmp\t.pcdconv-7-3.tmp\t11\t22\t" + sum + "\t33\t44\t55\t66\t-\n";
// The columns are final name, temporary name, aside name, inode, size and checksum, then the
// earlier file's inode, size, owner and time, then the read-only flag. With no earlier file those
// four are all dashes; a mix of dashes and numbers is refused.
const std::string line2 = "aomori.pcd\t.pcdconv-7-2.tmp\t.pcdconv-7-4.tmp\t12\t23\t" + sum + "\t-\t-\t-\t-\t-\n";
const std::string whole = header + line1 + line2 + "end\n";

// Changes the first occurrence only, in a copy. The text sought must occur: find would otherwise
// give npos and replace would throw, so a case that no longer matches the sample cannot pass
// unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

TEST(PassRecord, TextsTable) {
    // Version 1 lines have nine fields, with a checksum of 16 digits and neither owner nor time;
    // version 2 lines have eleven. The header's version decides which is required, so each kind of
    // line is refused under the other's header.
    const std::string v1 = os::ids_have_inodes ? "pcdconv pass 1 inode\n" : "pcdconv pass 1 name\n";
    const std::string v1_line = "hokkaido.pcd\t.pcdconv-7-1.tmp\t.pcdconv-7-3.tmp\t11\t22\t0123456789abcdef\t33\t44\t-\n";
    // Most cases spoil one thing in the whole record. For numbers, 18446744073709551615 is the
    // largest that 64 bits hold; one more must be refused, not wrapped to 0. The number of 21
    // digits would fit by value, as it starts with a zero, but is refused for its length.
    struct {
        const char* name;
        std::string text;
        parsed is;
    } cases[] = {
        {"whole", whole, parsed::whole},
        {"version_1", v1 + v1_line + "end\n", parsed::whole},
        {"zeros_where_blocks_were_never_written", header + std::string(40, '\0'), parsed::cut_short},
        {"empty", "", parsed::cut_short},
        {"unknown_version", "pcdconv pass 3 inode swap\n" + line1 + "end\n", parsed::other_version},
        {"unknown_version_of_many_digits", "pcdconv pass 12 whatever\n", parsed::other_version},
        {"known_version_unknown_way", "pcdconv pass 2 inode sideways\n" + line1 + "end\n", parsed::not_a_record},
        {"known_version_unknown_words", "pcdconv pass 1 inode swap\n" + line1 + "end\n", parsed::not_a_record},
        {"version_not_a_number", "pcdconv pass two inode swap\n", parsed::not_a_record},
        {"other_platform", other_platform + line1 + "end\n", parsed::other_platform},
        {"something_else", "notes of the team\nend\n", parsed::not_a_record},
        {"end_with_no_lines", header + "end\n", parsed::not_a_record},
        {"text_after_end", whole + "x", parsed::not_a_record},
        {"line_of_version_1_in_version_2", header + v1_line + "end\n", parsed::not_a_record},
        {"line_of_version_2_in_version_1", v1 + line1 + "end\n", parsed::not_a_record},
        {"a_field_missing", replaced(whole, "\t66\t-\n", "\t-\n"), parsed::not_a_record},
        {"a_field_too_many", replaced(whole, "\t66\t-\n", "\t66\t77\t-\n"), parsed::not_a_record},
        {"an_empty_field", replaced(whole, "\t11\t", "\t\t"), parsed::not_a_record},
        // Inode numbers take all 64 bits on file systems that hash names into them.
        {"number_of_64_bits", replaced(whole, "\t11\t", "\t18446744073709551615\t"), parsed::whole},
        {"number_over_64_bits", replaced(whole, "\t11\t", "\t18446744073709551616\t"), parsed::not_a_record},
        {"number_of_21_digits", replaced(whole, "\t11\t", "\t012345678901234567890\t"), parsed::not_a_record},
        {"number_with_a_letter", replaced(whole, "\t22\t", "\t2x\t"), parsed::not_a_record},
        {"number_with_a_sign", replaced(whole, "\t22\t", "\t+2\t"), parsed::not_a_record},
        {"checksum_one_digit_short", replaced(whole, sum + "\t33", sum.substr(1) + "\t33"), parsed::not_a_record},
        {"checksum_one_digit_long", replaced(whole, sum + "\t33", sum + "a\t33"), parsed::not_a_record},
        {"checksum_not_hexadecimal", replaced(whole, sum + "\t33", "g" + sum.substr(1) + "\t33"), parsed::not_a_record},
        {"checksum_in_capitals", replaced(whole, sum + "\t33", "A" + sum.substr(1) + "\t33"), parsed::not_a_record},
        {"flag_neither_r_nor_dash", replaced(whole, "\t66\t-\n", "\t66\tw\n"), parsed::not_a_record},
        {"flag_r", replaced(whole, "\t66\t-\n", "\t66\tr\n"), parsed::whole},
        {"no_earlier_file_but_its_size", replaced(whole, "\t-\t-\t-\t-\t-\n", "\t-\t44\t-\t-\t-\n"), parsed::not_a_record},
        {"earlier_file_without_its_time", replaced(whole, "\t55\t66\t", "\t55\t-\t"), parsed::not_a_record},
        {"final_name_no_output", replaced(whole, "aomori.pcd", "notes.txt"), parsed::not_a_record},
        {"final_name_outside", replaced(whole, "aomori.pcd", "../aomori.pcd"), parsed::not_a_record},
        {"temporary_of_another_process", replaced(whole, ".pcdconv-7-2.tmp", ".pcdconv-8-2.tmp"), parsed::not_a_record},
        {"aside_name_of_another_process", replaced(whole, ".pcdconv-7-4.tmp", ".pcdconv-8-4.tmp"), parsed::not_a_record},
    };
    // The "7" is the process number the caller takes from the record's own name. The temporary and
    // aside names in each line must carry it too, which is why those of process 8 are refused.
    for (const auto& c : cases) {
        record r;
        EXPECT_EQ(parse_record(c.text, "7", r), c.is) << c.name;
    }
    // Every beginning of a whole record was never finished writing: cut short.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // The longest beginning lacks just the newline after "end", so that newline is what
        // completes a record.
        record r;
        EXPECT_EQ(parse_record(whole.substr(0, n), "7", r), parsed::cut_short) << "the first " << n << " bytes";
    }
}

// The record a pass writes reads back as it was written, for each way of
// moving names, with the earlier file's identity and the new file's sum.
TEST(PassRecord, WrittenRecordReadsBack) {
    temp_dir dir;
    const os::dir_ref& d = dir_at(dir.path());
    // The sum counts its bytes as well: the size of 5 read back below comes from here, since add
    // is given no size of its own.
    file_sum new_bytes;
    new_bytes.add("new\r\n", 5);
    os::file_id earlier;
    earlier.kind = os::file_id::type::regular;
    earlier.ino = 1234567;
    earlier.size = 89;
    earlier.uid = 1004;
    // Nineteen digits, more than a double holds exactly, so a time rounded or cut to whole seconds
    // on the way would show.
    earlier.mtime_ns = 1767225600123456789ull;
    earlier.read_only = true;
    // A record names the temporary files of its own process.
    const std::string own = ".pcdconv-" + std::to_string(os::process_id()) + "-";
    for (name_way way : {name_way::swap, name_way::move}) {
        record_text text(2);
        text.add("tokyo.pcd", own + "1.tmp", own + "3.tmp", 42, new_bytes, earlier);
        // A default file_id stands for no earlier file: its columns are written as dashes and read
        // back with had false.
        text.add("osaka.pcd", own + "2.tmp", own + "4.tmp", 43, new_bytes, os::file_id{});
        std::string name;
        // write chooses the record's name and hands it back; the process number in that name is
        // what the parser then holds the temporary names against.
        ASSERT_TRUE(text.write(d, way, name));
        record r;
        ASSERT_EQ(parse_record(dir.read(name), pid_of_name(name), r), parsed::whole) << dir.read(name);
        EXPECT_EQ(r.version, 2);
        // Where file ids have no inodes, a record is read back as a move even when a swap was
        // asked for.
        EXPECT_EQ(r.way, os::ids_have_inodes ? way : name_way::move);
        ASSERT_EQ(r.files.size(), 2u);
        const recorded& t = r.files[0];
        EXPECT_EQ(t.final, "tokyo.pcd");
        EXPECT_EQ(t.temp, own + "1.tmp");
        EXPECT_EQ(t.aside, own + "3.tmp");
        EXPECT_EQ(t.ino, 42u);
        EXPECT_EQ(t.size, 5u);
        EXPECT_EQ(t.sum, new_bytes.hex());
        EXPECT_TRUE(t.had);
        EXPECT_EQ(t.old_ino, 1234567u);
        EXPECT_EQ(t.old_size, 89u);
        EXPECT_EQ(t.old_uid, 1004u);
        EXPECT_EQ(t.old_mtime, 1767225600123456789ull);
        EXPECT_TRUE(t.old_read_only);
        EXPECT_FALSE(r.files[1].had);
        EXPECT_FALSE(r.files[1].old_read_only);
    }
}

}  // namespace
