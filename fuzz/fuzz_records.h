// What the fuzz target's inputs reached, counted over every input run in
// this process: the replay checks that its inputs tried every check.
#pragma once

struct fuzz_reach {
    long ken_lines = 0;     // address lines formatted and checked
    long office_lines = 0;  // office lines formatted and checked
    long long_lines = 0;    // lines longer than the limit
    long failures = 0;      // inputs the reader refused (data after a Ctrl-Z)
};

extern fuzz_reach fuzz_reached;
