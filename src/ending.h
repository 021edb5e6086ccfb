// How a run ends, in one vocabulary: the state tvq.txt's life leaves
// behind (output_file fills it in), what the driver makes of it, and the
// one function that turns it into messages.
//
// Every ending has three parts, each told once. What happened to the work
// (the cause): done, a call that failed and what it was doing, a request
// to stop, or a refusal before anything was touched. How far tvq.txt got
// (the phase): looked at, written, named. And what became of the files:
// the earlier tvq.txt removed, kept, gone, or replaced by another run's,
// and a partial name that could not be removed. report_ending is the one
// place these become words; each message there is whole, so that a grep
// for it finds it. The essay on how a run ends, and why in this order, is
// at the top of output_file.h.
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
    hidden,   // a file of its own, named tvq.txt once whole
    stream,   // a FIFO or a device, written through the name
};

enum class output_phase {
    looked_at,   // nothing touched yet
    writing,     // the file is made (or opened), and the earlier one dealt with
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
    replacing,      // the earlier tvq.txt could not be removed to make way
    link_changed,   // tvq.txt's link changed while it was followed
    taking_turn,    // the folder's lock, for another reason than "no locks here"
    writing,        // "Cannot write tvq.txt: ...", a close that reports a lost write included
    forcing_name,   // "Cannot force to the disk the name of tvq.txt: ..."
    reading_part,   // "Cannot read <part>: ...", for `error`
    part_resized,   // a part no longer of the size its record says
    part_differs,   // a part's bytes are not the lines its record names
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
        shared,      // tvq.txt is the file `about` (where the messages go, a part)
        no_room,     // it would not fit: `need`, `allowance`, `room`, `earlier`
        no_memory,   // for a line of `positions`
    };
    kind how = kind::done;
    output_step step = output_step::writing;
    int error = 0;
    std::string about;   // with a part's step: the part; with `shared`, the file
    wide_count need = 0;
    std::uint64_t allowance = 0;
    wide_count room = 0;
    uncounted earlier = uncounted::no;
    int positions = 0;
    wide_count line = 0;       // with part_differs: the first line that differs, in the part, from 1
    wide_count run_line = 0;   // ... and in the run
};

struct output_state {
    output_way way = output_way::hidden;
    output_phase phase = output_phase::looked_at;
    earlier_output earlier = earlier_output::none;
    output_cause cause;
    std::string left_name;   // a partial name a discard could not remove, for `left_error`
    int left_error = 0;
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
