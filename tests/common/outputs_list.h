// The run's outputs and the step that writes each, as tests/outputs.tsv
// lists them: the one list that the end-to-end tests, the fault sweep and
// the power-cut check take the outputs' names and steps from, so that a new
// output is one line there. OutputsList.AsTheProgramNamesThem holds it equal
// to the program's names, RunOutputs.AsTheSampleCheckListsThem to those of
// the independent sample check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Each step's outputs in the order the run writes them, [0] holding step
/// 1's. Throws where a line of the list is not "NAME<TAB>STEP".
const std::vector<std::vector<std::string>>& listed_outputs();

/// The list's step of name; 0 for a name it does not hold.
int listed_step_of(std::string_view name);
