// tvq.txt's life. Its lines are written where nobody sees them, into a
// hidden file of this run's own in tvq.txt's folder, which gets the name
// tvq.txt only once it is whole and closed. Every ending short of that (a
// failure, a request to stop, a kill) leaves no incomplete tvq.txt, and two
// runs in one folder never write into one file: the last to finish puts
// its whole output there. Where they touch the name (the earlier tvq.txt
// looked at and removed, the finished file named) they take turns, under
// a lock the folder's runs share.
//
// Two kinds of tvq.txt are written as they stand instead: a FIFO or a
// device, whose reader takes the lines as they are made; and a tvq.txt in a
// folder that takes no new file, which is emptied and written in place,
// under a lock that keeps a second run out, and emptied again if the run
// does not finish.
//
// Every call to the system goes through a file_system, so that the unit
// tests can put an in-memory folder in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ending.h"
#include "interruption.h"
#include "numbers.h"
#include "system.h"

inline constexpr const char* output_name = "tvq.txt";

// The files the messages go to, which tvq.txt must not be.
struct message_files {
    file_identity standard_output;
    file_identity standard_error;
    file_identity log;
};

struct output_file {
    explicit output_file(file_system& s) : system(s) {}

    file_system& system;
    // The run's one question, asked where a call was cut short and once a
    // chunk: has a request to stop come?
    bool (*asked_to_stop)() = interrupted;

    output_state state;
    std::string target;        // the name to give: tvq.txt, or where its links lead
    file_facts before;         // what stood there as the run began
    hidden_file hidden;        // the hidden way's file
    owned_file direct;         // the in-place or stream way's file
    std::optional<last_resort> resort;
};

// Looks at what stands at tvq.txt and how it is to be written. Refuses,
// before anything is touched: a folder named tvq.txt, an earlier tvq.txt
// this user may not write, one that the messages go to. False when it
// refuses; the state says why.
bool prepare_output(output_file& output, const message_files& messages);

// Writes a chunk of whole lines. The first makes the file, and then
// removes the earlier tvq.txt: from here on a run that does not finish
// leaves none, rather than one that looks like its own. False when the
// run must end; the state says why.
bool write_output(output_file& output, std::string_view lines);

// Copies `bytes` from `from` (a part's tvq.txt, at its start) into tvq.txt,
// as write_output writes them. `name` is the part's file, for a message.
bool copy_into_output(output_file& output, native_handle from, std::uint64_t bytes, const std::string& name);

// Makes the file if no chunk came (a run without lines gives an empty
// tvq.txt); forces it to the disk if asked; closes it, checked, and gives
// it its name, then forces the name to the disk too if asked.
const output_state& finish_output(output_file& output, bool to_disk);

// After a failure or a request to stop, first thing, before any message
// that may be slow to write: discards the hidden file, or empties a
// tvq.txt written in place.
const output_state& discard_output(output_file& output);
