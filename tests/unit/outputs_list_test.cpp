// The program's own names of its outputs and steps are the list's
// (tests/outputs.tsv) that the end-to-end tests, the fault sweep and the
// power-cut check take them from: the program keeps its table, the tests
// keep the list, and this holds the two equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outputs_list.h"
#include "records/ken_tbl.h"
#include "run/result_names.h"

namespace {

bool lists(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(OutputsList, AsTheProgramNamesThem) {
    const auto& steps = listed_outputs();
    ASSERT_EQ(steps.size(), 3u) << "the program runs three steps";
    // Step 1 writes a prefecture file for each row of the table, in its order.
    std::vector<std::string> ken_files;
    for (const auto& row : ken_tbl) ken_files.emplace_back(row.file);
    EXPECT_EQ(steps[0], ken_files);
    EXPECT_TRUE(lists(steps[1], office_file_name)) << office_file_name;
    EXPECT_TRUE(lists(steps[2], index_file_name)) << index_file_name;
    EXPECT_TRUE(lists(steps[2], manifest_file_name)) << manifest_file_name;
    // Every listed name is an output of the program, of the step listed.
    for (std::size_t i = 0; i < steps.size(); ++i)
        for (const auto& name : steps[i]) EXPECT_EQ(step_of_output(name), int(i + 1)) << name;
}

}  // namespace
