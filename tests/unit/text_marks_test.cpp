// The marking of each read block, in every variant the processor offers:
// what each mark means, marking in pieces with the state carried, where the
// first Ctrl-Z stands, and the record steps alike whichever variant is in use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/steps.h"
#include "mark_variants.h"
#include "marked_line.h"
#include "records/csv_marks.h"

namespace {

// The marks of text, padded to whole words with spaces, marked in pieces of
// piece words with the state carried between them.
std::vector<marks64> marks_of(std::string text, std::size_t piece = 1, text_marker marker = mark_csv) {
    text.resize((text.size() + 63) / 64 * 64, ' ');
    std::vector<marks64> m(text.size() / 64);
    mark_state state;
    for (std::size_t w = 0; w < m.size(); w += piece)
        marker(text.data() + 64 * w, std::min(piece, m.size() - w), m.data() + w, state);
    return m;
}

// The bits of one mark as the positions they stand for.
std::vector<int> at(const std::vector<marks64>& m, std::uint64_t marks64::*which) {
    std::vector<int> pos;
    for (std::size_t w = 0; w < m.size(); ++w)
        for (int b = 0; b < 64; ++b)
            if ((m[w].*which >> b) & 1) pos.push_back(int(64 * w + b));
    return pos;
}

using pos = std::vector<int>;

TEST(MarkText, WhatEachMarkMeans) {
    struct {
        const char* name;
        std::string text;
        pos sep, stop;
    } cases[] = {
        {"commas_separate", "a,b,,c", {1, 3, 4}, {}},
        {"comma_between_quotes_does_not", "\"a,b\",c", {5}, {}},
        {"quotes_at_field_ends_do_not_stop", "\"a\",\"\",b", {3, 6}, {}},
        {"quote_inside_a_field_stops_after_it", "ab\"cd\",e", {6}, {3}},
        {"quote_before_a_field_end_stops_after_it", "\"a\"b,c", {4}, {3}},
        {"control_bytes_stop", std::string("a\tb\r\0c", 6), {}, {1, 3, 4}},
        {"lf_stops", "a\nb", {}, {1}},
        // One unbalanced quote never reaches the next line.
        {"quote_state_starts_afresh_after_lf", "\"a,b\n\"c\",d", {8}, {4}},
        {"field_starts_again_after_lf", "x\n\"y\",z", {5}, {1}},
    };
    for_each_mark_variant([&](mark_variant) {
        for (const auto& c : cases) {
            for (std::size_t lead : {0, 30, 58, 62}) {  // the same across a word's end
                auto m = marks_of(std::string(lead, ' ') + "\n" + c.text);
                pos sep, stop;
                for (int p : at(m, &marks64::sep)) sep.push_back(p - int(lead) - 1);
                for (int p : at(m, &marks64::stop))
                    if (p != int(lead)) stop.push_back(p - int(lead) - 1);
                EXPECT_EQ(sep, c.sep) << c.name << " after " << lead;
                EXPECT_EQ(stop, c.stop) << c.name << " after " << lead;
            }
        }
    });
}

// Every variant marks every byte alike, whatever the pieces it is given.
TEST(MarkText, EveryVariantMarksAlike) {
    line_maker make(99);
    std::string text;
    while (text.size() < 64 * 1024) text += make.line(make.next() % 300) + (make.next() % 3 ? "\r\n" : "\n");
    std::vector<marks64> want;
    for_each_mark_variant([&](mark_variant v) {
        for (std::size_t piece : {1, 3, 32}) {
            for (text_marker marker : {mark_csv, mark_lines}) {
                auto m = marks_of(text, piece, marker);
                if (v == mark_variant::portable && piece == 1 && marker == mark_csv) want = m;
                ASSERT_EQ(m.size(), want.size());
                for (std::size_t w = 0; w < m.size(); ++w) {
                    ASSERT_EQ(m[w].lf, want[w].lf) << "word " << w << " piece " << piece;
                    if (marker == mark_lines) continue;
                    ASSERT_EQ(m[w].sep, want[w].sep) << "word " << w << " piece " << piece;
                    ASSERT_EQ(m[w].stop, want[w].stop) << "word " << w << " piece " << piece;
                }
            }
        }
    });
}

// The reader ends the text at the first Ctrl-Z that a marking reports: every
// variant and both markers report the first of the bytes they mark, wherever
// it stands in the words, and none when there is none.
TEST(MarkText, FirstCtrlZReported) {
    const std::size_t words = 4;
    const struct {
        const char* name;
        std::vector<std::size_t> at;  // the Ctrl-Z bytes
        std::size_t want;
    } cases[] = {
        {"none", {}, 64 * words},
        {"first_byte", {0}, 0},
        {"last_byte_of_a_word", {63}, 63},
        {"first_byte_of_a_word", {64}, 64},
        {"middle_of_a_half_word", {100}, 100},
        {"last_byte", {64 * words - 1}, 64 * words - 1},
        {"the_first_of_two", {130, 70}, 70},
        {"padding_after_a_line", {65, 66, 67}, 65},
    };
    for_each_mark_variant([&](mark_variant) {
        for (const auto& c : cases) {
            // Bytes of every kind the markers compare around it, the
            // control bytes next to Ctrl-Z (0x19, 0x1B) among them.
            std::string text;
            while (text.size() < 64 * words) text += "a,\"b\"\r\n\x19\x1b\t";
            text.resize(64 * words);
            for (std::size_t i : c.at) text[i] = '\x1a';
            for (text_marker marker : {mark_csv, mark_lines}) {
                std::vector<marks64> m(words);
                mark_state state;
                EXPECT_EQ(marker(text.data(), words, m.data(), state), c.want) << c.name;
            }
        }
    });
}

// Whichever marking is in use, the record steps chosen with it give the
// lines and faults that the portable marking's give, on records of the
// published shape and on any bytes; and after a test has tried each, the
// best one is in use again.
TEST(MarkVariant, EveryVariantFormatsAsThePortableOne) {
    line_maker make(2026);
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) texts.push_back(make.line(1 + make.next() % 300));
    for (int fields : {13, 15}) {
        std::string line;
        for (int k = 0; k < fields; ++k) {
            if (k) line += ',';
            line += '"';
            line.append(std::size_t(1 + k % 7), char('a' + k));
            line += '"';
        }
        texts.push_back(line + "\r\n");
    }
    auto formatted = [&] {
        std::vector<std::string> got;
        split_line tmp;
        char out[line_size];
        std::size_t len = 0;
        std::string_view ken_mei;
        for (const auto& t : texts) {
            auto k = format_ken_record(ken_mei, out, len, marked_line(t).line(), tmp);
            got.push_back(k ? "ken fault " + std::to_string(k.kind) + " " + std::to_string(k.field)
                            : "ken " + std::string(out, len));
            auto j = format_jigyosyo_record(out, len, marked_line(t).line(), tmp);
            got.push_back(j ? "office fault " + std::to_string(j.kind) + " " + std::to_string(j.field)
                            : "office " + std::string(out, len));
        }
        return got;
    };
    use_mark_variant(mark_variant::portable);
    const auto want = formatted();
    for_each_mark_variant([&](mark_variant v) {
        EXPECT_EQ(mark_variant_in_use(), v);
        EXPECT_TRUE(formatted() == want) << variant_name(v);
    });
    EXPECT_EQ(mark_variant_in_use(), best_mark_variant());
}

}  // namespace
