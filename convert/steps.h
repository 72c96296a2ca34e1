// The three conversion steps, run in this order by main, and the record
// formats they write. Each step returns 0 on success, 1 on failure.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "records/csv_split.h"
#include "records/record_fault.h"

/// Step 1: ken_all.csv into the 47 prefecture files in result.
int make_ken_files();

/// Step 2: Jigyosyo.csv into result/jigyosyo.pcd.
int make_jigyosyo_file();

/// Step 3: the prefecture files into the conversion DB file result/zipmap.pcd.
int make_prefix_index();

/// Builds the prefecture-file line of an address record into out_buff1
/// (room for line_size bytes):
/// old code, postal code, prefecture, city and town area, TAB-separated,
/// ended by LF, by the record step that step 1's loop runs (record_step,
/// of the variant in use). ken_mei gets the prefecture name, a view into
/// the line or tmp. Returns the line's length in len, or the fault that
/// refuses the record.
record_fault format_ken_record(std::string_view& ken_mei, char* out_buff1,
                               std::size_t& len, const csv_line& line, split_line& tmp);

/// Builds the business-office line of an office record into out_buff1
/// (room for line_size bytes):
/// old code, postal code, office name and the address (prefecture, city,
/// town area and the rest joined), TAB-separated, ended by LF, by the
/// record step that step 2's loop runs (record_step, of the variant in use).
record_fault format_jigyosyo_record(char* out_buff1, std::size_t& len,
                                    const csv_line& line, split_line& tmp);

/// The prefix of a prefecture-file line: its first three bytes read as a
/// decimal number (white space, one sign, digits; 0 without a digit), -99 to 999.
int prefix_value(std::string_view line);

/// The bytes that prefix_value reads of a line, as one number: lines with
/// the same key have the same prefix, so that a line whose key is the line
/// before's needs no other look. A line of three bytes or more is read as
/// its first four, in one load, so the line must have a byte after its
/// third (a reader's line has its read slack).
inline std::uint32_t prefix_key(std::string_view line) {
    if (line.size() >= 3) [[likely]] {
        std::uint32_t four;
        std::memcpy(&four, line.data(), 4);
        constexpr bool little = std::endian::native == std::endian::little;
        // The byte left out of the three holds a bit that no shorter line's key has.
        constexpr std::uint32_t first_three = little ? 0x00FFFFFFu : 0xFFFFFF00u, longer = little ? 1u << 31 : 1u;
        return (four & first_three) | longer;
    }
    // Its length in bits 1 and 2, its bytes in bits 8 to 23.
    std::uint32_t k = std::uint32_t(line.size()) << 1;
    for (std::size_t i = 0; i < line.size(); ++i) k |= std::uint32_t(std::uint8_t(line[i])) << (8 * i + 8);
    return k;
}

/// The conversion DB line of a prefix: at least three digits, a minus sign
/// before them when negative, TAB, db_name, LF. Returns its length.
std::size_t format_prefix_line(char* out, int prefix, std::string_view db_name);
