// The message log: tvq.log mirrors everything printed to the console.
#pragma once

#include "shared_state.h"

// Creates or empties tvq.log. When it cannot be created the run goes on
// with the console alone, and nothing says so.
void open_log();

// Writes out and closes tvq.log when it is open; otherwise does nothing.
void close_log();
