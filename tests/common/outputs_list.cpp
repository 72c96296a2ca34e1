// The list of outputs, read from the text that the build took from
// tests/outputs.tsv.
#include "outputs_list.h"

#include <stdexcept>

#include "outputs_tsv.h"

namespace {
// Cuts the text line by line; the first malformed or misplaced line throws, so no partial list is
// returned.
std::vector<std::vector<std::string>> parsed() {
    std::vector<std::vector<std::string>> steps;
    std::string_view rest = outputs_tsv;
    while (!rest.empty()) {
        const auto eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        // A final LF leaves rest empty and ends the loop, but a blank line elsewhere is refused
        // below.
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        const auto tab = line.find('\t');
        const std::string_view step = tab == std::string_view::npos ? "" : line.substr(tab + 1);
        // A line without a tab has an empty step and fails here too, as does a CR after the digit.
        if (tab == 0 || step.size() != 1 || step[0] < '1' || step[0] > '9')
            throw std::runtime_error("tests/outputs.tsv: not NAME<TAB>STEP: " + std::string(line));
        const std::size_t n = std::size_t(step[0] - '0');
        // Steps start at 1 and never go back or skip: after 1, 1 a 2 passes, a 3 throws.
        if (n < steps.size() || n > steps.size() + 1)
            throw std::runtime_error("tests/outputs.tsv: step " + std::string(step) + " out of order: " +
                                     std::string(line));
        steps.resize(n);
        steps[n - 1].emplace_back(line.substr(0, tab));
    }
    return steps;
}
}  // namespace

// Parsed at the first call; if that throws, the next call parses again.
const std::vector<std::vector<std::string>>& listed_outputs() {
    static const std::vector<std::vector<std::string>> steps = parsed();
    return steps;
}

int listed_step_of(std::string_view name) {
    const auto& steps = listed_outputs();
    for (std::size_t i = 0; i < steps.size(); ++i)
        for (const auto& n : steps[i])
            if (n == name) return int(i + 1);
    return 0;
}
