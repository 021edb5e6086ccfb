// The message log: everything tvq says goes to the console (standard
// output) and to tvq.log, message by message.
#pragma once

#if defined(__GNUC__)
#define TVQ_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define TVQ_PRINTF_FORMAT
#endif

// Creates or empties tvq.log. When it cannot be created the run goes on
// with the console alone, and nothing says so.
void open_log();

// Prints a message to standard output and, while it is open, to tvq.log.
// Each message reaches both before this returns, so a run that is killed
// leaves in both what it said up to then. A failed write does not stop the
// run: when tvq.log fails, the console says so and tvq.log is given up;
// when the console fails, close_log reports it.
void log_printf(const char* format, ...) TVQ_PRINTF_FORMAT;

// Which destination of the messages is the same plain file as
// `descriptor`, open for writing tvq.txt: "standard output" (tvq 3 2 >
// tvq.txt), "standard error", "tvq.log" (a link), or none. Writing both
// into one file would mix them.
const char* message_file_sharing(int descriptor);

// Reports a console that failed (on standard error and in tvq.log; a
// reader that went away is no failure), then closes tvq.log. False when a
// message could not be written to the console or to an open tvq.log.
bool close_log();
