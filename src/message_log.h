// The message log: everything tvq says goes to the console (standard
// output) and to tvq.log, message by message. The run owns one and hands
// it to whatever has something to say.
#pragma once

#include <vector>

#include "system.h"

#if defined(__GNUC__)
#define TVQ_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define TVQ_PRINTF_FORMAT
#endif

struct message_log {
    owned_file log;
    owned_file log_hold;          // holds this run's claim on tvq.log for the whole run (see open_log)
    file_identity log_identity;   // the file named tvq.log, also when it is not written
    bool log_stale = false;       // tvq.log could not be opened, and holds an earlier run's messages
    bool stale_part_record = false;   // ... among them a part's record, or it cannot be read to tell
    bool log_held_by_part = false;    // a part running in this folder has tvq.log: left alone
    bool log_in_use = false;          // a part run found another run using tvq.log
    int log_open_error = 0;       // why it could not be opened
    int log_error = 0;            // why tvq.log stopped taking messages
    int console_error = 0;        // why the console did
    bool console_gone = false;    // given up: failed, or cut short once the run was stopping
};

// Creates or empties tvq.log. When it cannot be created the run goes on
// with the console alone, and nothing says so; when it cannot be opened
// or emptied but holds an earlier run's messages, the console says that
// they are not this run's.
//
// A part's tvq.log vouches for the tvq.txt beside it, so the runs of one
// folder claim tvq.log before they empty it, for as long as they run: a
// part run (`part`) alone, any other run beside other runs that are no
// part's. A part run that finds tvq.log claimed by another run leaves it
// alone and writes no part (log_in_use); another run that finds a part
// running leaves tvq.log alone and writes no tvq.txt (log_held_by_part);
// a claim that fails for another reason than a file system without locks
// leaves tvq.log as it is. A run that writes no tvq.txt
// (`writes_no_output`) leaves a part's record where it is.
void open_log(message_log& messages, bool part = false, bool writes_no_output = false);

// The files tvq.txt must not be: standard output and error, and tvq.log.
std::vector<kept_apart> message_files(const message_log& messages);

// Prints a message to standard output and, while it is open, to tvq.log,
// every "\n" as the platform's line end. Each message reaches both before
// this returns, so a run that is killed leaves in both what it said up to
// then. A failed write does not stop the run: when tvq.log fails, the
// console says so and tvq.log is given up; a console that fails is told of
// at the end (report_lost_console_text).
void log_printf(message_log& messages, const char* format, ...) TVQ_PRINTF_FORMAT;

// True when the console lost text, for any reason but a reader that went
// away (tvq 3 2 | head -1: it chose to read no more) or a write that a
// request to stop gave up (the interruption tells). Then says so, on
// standard error and in tvq.log.
bool report_lost_console_text(message_log& messages);

// Closes tvq.log. False when a message could not be written to it.
bool close_log(message_log& messages);
