// How a run ends, in one vocabulary: the state tvq.txt's life leaves
// behind (output_file fills it in), what the driver makes of it, and the
// one function that turns it into messages.
//
// Every ending has three parts, each told once. What happened to the work
// (the cause): done, a call that failed and what it was doing, a request
// to stop, or a refusal before anything was touched. How far tvq.txt got
// (the phase): looked at, written, named. And what became of the files
// (the earlier tvq.txt, and what a discard left): removed, kept, gone,
// replaced by another run's, a partial name that stayed, a file written in
// place and emptied. report_ending is the one place these become words;
// each message there is whole, so that a grep for it finds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "numbers.h"

struct message_log;
struct output_file;
struct status_line;

// What the driver turns into the exit status.
enum class run_ending {
    done,        // 0
    bad_usage,   // 2: what was asked cannot be done
    failed,      // 1
    stopped,     // a request to stop came: the process ends by its signal
};

enum class output_way {
    hidden,     // a file of its own, named tvq.txt once whole
    in_place,   // tvq.txt itself: no hidden file could take its place
    stream,     // a FIFO or a device
};

enum class output_phase {
    looked_at,   // nothing touched yet
    writing,     // the file is made (or opened), and the earlier one dealt with
    naming,
    named,       // whole under its name
    discarded,
};

// What became of the tvq.txt that stood there as the run began.
enum class earlier_output {
    none,       // there was none (or a FIFO, a device)
    kept,       // it stands as it was
    removed,    // this run removed it as the writing began
    gone,       // somebody else removed it meanwhile
    replaced,   // another file stands there now, not this run's to touch
};

// What was being done when a call failed; each has a message of its own.
enum class output_step {
    creating,       // "Cannot create tvq.txt: ..."
    replacing,      // "Cannot replace tvq.txt: ..."
    writing,        // "Cannot write tvq.txt: ...", a close that reports a lost write included
    forcing_name,   // "Cannot force to the disk the name of tvq.txt: ..."
    reading_part,   // "Cannot read <part>: ...", for `error`
    part_cut,       // a part shorter than its record says
    part_replaced,  // a part replaced since it was looked at
};

// Why the earlier tvq.txt's blocks were not counted as room.
enum class uncounted {
    no,             // they were, or there were none
    other_names,    // hard links keep them
    held_open,      // another program holds the file open
    unknown,        // whether another program holds it open cannot be told
    shared,         // only its blocks no other file shares were counted
};

struct output_cause {
    enum class kind {
        done,
        failed,      // `step` could not be done, for `error`
        stopped,     // a request to stop came
        shared,      // tvq.txt is where the messages go: `shared_with`
        in_use,      // another run writes tvq.txt in place
        no_room,     // it would not fit: `need`, `allowance`, `room`, `earlier`
        no_memory,   // for a line of `positions`
    };
    kind how = kind::done;
    output_step step = output_step::writing;
    int error = 0;
    std::string about;               // with a part's step: the part's file
    const char* shared_with = nullptr;
    wide_count need = 0;
    std::uint64_t allowance = 0;
    wide_count room = 0;
    uncounted earlier = uncounted::no;
    int positions = 0;
};

// What a discard left behind.
enum class leftover {
    nothing,
    partial_name,   // could not be removed: `left_name`, for `left_error`
    emptied,        // written in place, emptied again
    not_emptied,    // for `left_error`
};

struct output_state {
    output_way way = output_way::hidden;
    output_phase phase = output_phase::looked_at;
    earlier_output earlier = earlier_output::none;
    output_cause cause;
    leftover left = leftover::nothing;
    int left_error = 0;
    std::string left_name;
    bool made = false;   // the file was made, or opened, for the lines
    std::uint64_t bytes_written = 0;

    bool ok() const { return cause.how == output_cause::kind::done; }
};

// How far the lines got, for the message of a run that was stopped.
struct run_figures {
    std::uint64_t lines_written = 0;
    std::optional<wide_count> lines;   // none when more than 128 bits can count
};

// Says how the run ended, when it did not finish: the cause, then what
// became of tvq.txt. Returns what the driver makes of it.
run_ending report_ending(message_log& messages, const output_state& output, const run_figures& figures);

// The end of a run whose lines went to tvq.txt: names the file if all went
// well, or discards it, first, before anything is written to a terminal
// (which may be paused); erases the status line; then says so: `word`, if
// any, and "Total N configurations", or how the run ended.
run_ending end_the_run(message_log& messages, output_file& output, status_line& status, bool to_disk,
                       const std::string& word, wide_count lines, const run_figures& figures);
