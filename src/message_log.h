// The message log: everything tvq says goes to the console (standard
// output) and to tvq.log, message by message.
#pragma once

#include "system.h"

#if defined(__GNUC__)
#define TVQ_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define TVQ_PRINTF_FORMAT
#endif

// Creates or empties tvq.log. When it cannot be created the run goes on
// with the console alone, and nothing says so.
void open_log();

// Prints a message to standard output and, while it is open, to tvq.log,
// every "\n" as the platform's line end. Each message reaches both before
// this returns, so a run that is killed leaves in both what it said up to
// then. A failed write does not stop the run: when tvq.log fails, the
// console says so and tvq.log is given up; a console that fails is told of
// at the end (report_lost_console_text).
void log_printf(const char* format, ...) TVQ_PRINTF_FORMAT;

// Which destination of the messages is the same plain file as `file`:
// "standard output" (tvq 3 2 > tvq.txt), "standard error", "tvq.log" (a
// link), or none. Writing both into one file would mix them.
const char* message_file_sharing(const file_identity& file);

// True when the console lost text, for any reason but a reader that went
// away (tvq 3 2 | head -1: it chose to read no more) or a write that a
// request to stop gave up (the interruption tells). Then says so, on
// standard error and in tvq.log.
bool report_lost_console_text();

// Closes tvq.log. False when a message could not be written to it.
bool close_log();
