// Requests to stop (Ctrl-C and its kin) and the signals a failed write
// would otherwise die of.
//
// A run that is asked to stop does not die on the spot: the walk stops at
// its next chunk (a blocked write gives up at once), the incomplete
// tvq.txt is cleaned away and the interruption is logged. Only then does
// the process end, the way the request would have ended it had nothing
// caught it, so that a shell loop stops and the caller sees the signal.
#pragma once

// Catches SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and
// the console closing), unless they were ignored when tvq started. Once a
// run is stopping, a second Ctrl-C ends the process at once; other
// requests wait for the cleanup. SIGPIPE and SIGXFSZ are ignored, so that
// a closed pipe or a file-size limit is a failed write with a reason, not
// a silent death.
void catch_interruptions();

// False until a request to stop has come.
bool interrupted();

// What asked the run to stop, for messages: "SIGINT", "Ctrl-C", ...
const char* interruption_name();

// Brackets the removal of an incomplete tvq.txt: a second Ctrl-C that
// comes in between ends the process only once the file is gone, so that
// "stop now" never leaves it behind. The bracket is short: a removal, or
// at worst the emptying of the file.
void begin_cleanup();
void end_cleanup();

// Ends the process the way the request to stop would have ended it.
[[noreturn]] void end_by_interruption();
