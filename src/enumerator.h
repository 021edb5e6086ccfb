// The run itself: the configurations of the counts written to tvq.txt, and
// what the run says of them.
#pragma once

#include "command_line.h"

// How a run ended, for the driver to turn into an exit status.
enum class run_ending {
    done,            // every line is in tvq.txt
    failed,          // tvq.txt could not be written, or memory ran short
    bad_arguments,   // what was asked cannot be done
    interrupted,     // a request to stop came: the driver ends by its signal
};

// Writes the configurations of `request.counts` (the part asked for, if
// any) to tvq.txt, then reports the total, or what went wrong. `reverse`
// lists each line's positions from the last to the first.
run_ending enumerate_configurations(const command_line& request, bool reverse);
