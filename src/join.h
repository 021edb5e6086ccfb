// tvq --join DIR...: the parts of one run, made in folders of their own
// (on one machine or many), joined into the whole tvq.txt in the current
// folder, checked first.
#pragma once

#include <optional>
#include <string>

#include "command_line.h"
#include "ending.h"
#include "message_log.h"

// Reads each folder's part record (tvq.log) and tvq.txt, and refuses,
// before a byte is written, a part missing, one given twice, one whose run
// did not finish or whose tvq.txt is not the size its record promises,
// and parts of different runs. Then writes the parts in part order into
// tvq.txt, hidden until whole and named once whole, as a run writes it.
run_ending join_parts(message_log& messages, const command_line& request);

// The folder of the join's that is the current one, a part's own, where
// the join would write over what it reads; none when no folder is.
std::optional<std::string> folder_that_is_here(const command_line& request);
