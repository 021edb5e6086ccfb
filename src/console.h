// Where the messages go: standard output and error, tvq.log, and the
// terminal the status line is drawn on. console_posix.cpp and
// console_win32.cpp implement it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system.h"

// 1 for standard output, 2 for standard error.
native_handle standard_handle(int which);

file_identity identity_of(native_handle handle);

// One write of text to standard output or error (1 or 2), or to tvq.log:
// takes all of it or a part (`taken`). A console gets it in UTF-16, so that
// every character shows as typed.
sys_result write_text(native_handle handle, std::string_view text, std::size_t& taken);

// True when `handle` takes bytes within `milliseconds`; always on Windows,
// where a write that waits is cancelled instead.
bool ready_for_writing(native_handle handle, int milliseconds);

// Opens tvq.log for messages, created if missing but not yet emptied (it
// may turn out to be a file that must not be), and written at its end, so
// that two runs in one folder interleave their messages rather than write
// over each other. A FIFO nobody reads is one that cannot be opened, not a
// reason to wait. A dangling link is not followed to make its target: that
// could be tvq.txt, which a refused run must not create.
sys_result open_log_file(owned_file& file);

// Claims tvq.log, opened by open_log_file, for as long as `hold` stays
// open: `alone`, or beside other claims that are not alone. Fails with
// EWOULDBLOCK when another run's claim stands in the way; goes without,
// and succeeds, where the file system has no locks.
sys_result claim_log_file(const owned_file& log, owned_file& hold, bool alone);

// Empties tvq.log, opened by open_log_file.
sys_result empty_log_file(const owned_file& file);

// Closes tvq.log, checked.
sys_result close_log_file(owned_file& file);

// Standard error is a terminal (on Windows: a console), and how many
// columns it has.
bool standard_error_is_terminal();
int terminal_columns();

#if defined(_WIN32)
// The command line as typed, in UTF-16, turned into UTF-8. The narrow
// arguments Windows would hand to main pass through the ANSI code page,
// whose best fit turns characters such as a fullwidth digit or a minus
// sign into ASCII ones; in UTF-8 no character outside ASCII has a byte
// that reads as a digit, a sign or a switch prefix. Throws bad_alloc.
std::vector<std::string> utf8_arguments(int argc, wchar_t** wide_argv);
#endif
