// Requests to stop (Ctrl-C and its kin), the signals a failed write would
// otherwise die of, and the last resort when tvq is ended outright.
//
// A run asked to stop does not die on the spot: the walk stops at its next
// chunk (a write that waits is cut short), the run says how far it got,
// and only then does the process end, the way the request would have ended
// it had nothing caught it, so that a shell loop stops and the caller sees
// the signal (the whole story: output_file.h). interruption_posix.cpp and
// interruption_win32.cpp implement it.
#pragma once

// Catches SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and
// the console closing) unless they were ignored when tvq started, and the
// signals that end a process outright unless caught (SIGQUIT, SIGUSR1,
// ...), which end tvq at once, after the last resort. SIGPIPE and SIGXFSZ
// are ignored, so that a closed pipe or a file-size limit is a failed
// write with a reason, not a silent death.
void catch_interruptions();

// False until a request to stop has come.
bool interrupted();

// What asked the run to stop, for messages: "SIGINT", "Ctrl-C", ...
const char* interruption_name();

// The last resort, for as long as it lives: a partial file that must not
// outlive the process when it is ended at once (a second Ctrl-C, SIGQUIT),
// removed by the signal handler. One at a time. (On Windows the partial
// file is marked to be deleted, and goes with the process.)
class last_resort {
public:
    explicit last_resort(const char* partial_name);
    ~last_resort();
    last_resort(const last_resort&) = delete;
    last_resort& operator=(const last_resort&) = delete;
};

// Holds requests to stop back for as long as it lives, around the naming
// of the finished tvq.txt: one that comes meanwhile waits for the end of
// the scope. Once `work_done` is set, a second Ctrl-C no longer ends the
// run at once: the work is whole, only the last messages are left, and the
// status must agree with them.
class requests_held {
public:
    requests_held();
    ~requests_held();
    requests_held(const requests_held&) = delete;
    requests_held& operator=(const requests_held&) = delete;

    bool work_done = false;
};

// Ends the process the way the request to stop would have ended it.
[[noreturn]] void end_by_interruption();
