// The run itself: the configurations of the counts written to tvq.txt, and
// what the run says of them.
#pragma once

#include "command_line.h"
#include "ending.h"
#include "message_log.h"

// Writes the configurations of `request.counts` (the part asked for, if
// any) to tvq.txt, then reports the total, or what went wrong. `reverse`
// lists each line's positions from the last to the first.
run_ending enumerate_configurations(message_log& messages, const command_line& request, bool reverse);
