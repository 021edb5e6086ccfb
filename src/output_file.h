// tvq.txt's life. Its lines are written where nobody sees them, into a
// hidden file of this run's own in tvq.txt's folder, which gets the name
// tvq.txt only once it is whole and closed. Every ending short of that (a
// failure, a request to stop, a kill) leaves no incomplete tvq.txt, and two
// runs in one folder never write into one file: the last to finish puts
// its whole output there.
//
// Two kinds of tvq.txt are written as they stand instead: a FIFO or a
// device, whose reader takes the lines as they are made; and a tvq.txt in a
// folder that takes no new file, which is emptied and written in place,
// and emptied again if the run does not finish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "numbers.h"
#include "system.h"

inline constexpr const char* output_name = "tvq.txt";

enum class output_way {
    hidden,     // a file of its own, named tvq.txt once whole
    in_place,   // tvq.txt itself: no hidden file could take its place
    stream,     // a FIFO or a device
};

// What became of tvq.txt when the run did not finish.
enum class output_fate {
    untold,         // nothing worth a word: a FIFO or a device, or nothing made
    not_written,    // no tvq.txt of this run's; an earlier one removed or left, as `earlier_removed` says
    partial_left,   // the hidden file's partial name could not be removed
    emptied,        // written in place, and emptied again
    not_emptied,
};

struct output_file {
    output_way way = output_way::hidden;
    std::string target;        // the name to give: tvq.txt, or where its links lead
    file_facts before;         // what stood there as the run began
    bool begun = false;        // the file is made (or opened), and written from here on
    bool earlier_removed = false;
    bool earlier_replaced = false;   // another file stood there when its turn came, left alone
    bool named = false;        // whole under its name
    hidden_file hidden;        // the hidden way's file
    owned_file direct;         // the in-place or stream way's file
    std::uint64_t bytes_written = 0;
    output_fate fate = output_fate::untold;
    int fate_error = 0;        // why the partial name stayed, or the file was not emptied
    std::string partial_left;  // that name
};

// How the work on tvq.txt went.
struct output_result {
    enum outcome {
        ok,
        failed,        // `action` could not be done, for `error`
        interrupted,   // a request to stop came
        shared,        // tvq.txt is where the messages go: `shared_with`
    };
    outcome how = ok;
    const char* action = "";
    int error = 0;
    const char* shared_with = nullptr;

    bool is_ok() const { return how == ok; }
};

// Looks at what stands at tvq.txt and how it is to be written. Refuses,
// before anything is touched: a folder named tvq.txt, an earlier tvq.txt
// this user may not write, one that standard output, standard error or
// tvq.log goes to.
output_result prepare_output(output_file& output);

// The bytes tvq.txt may take: what its disk has free for this user, and
// what replacing the earlier tvq.txt frees. None for a FIFO or a device,
// or when the system does not say.
std::optional<wide_count> room_for_output(const output_file& output);

// Writes a chunk of whole lines. The first makes the file, and then
// removes the earlier tvq.txt: from here on a run that does not finish
// leaves none, rather than one that looks like its own.
output_result write_output(output_file& output, std::string_view lines);

// Makes the file if no chunk came (a run without lines gives an empty
// tvq.txt); forces it to the disk if asked; closes it, checked, and gives
// it its name, then forces the name to the disk too if asked.
output_result finish_output(output_file& output, bool to_disk);

// After a failure or a request to stop, first thing, before any message
// that may be slow to write: discards the hidden file, or empties a
// tvq.txt written in place.
void discard_output(output_file& output);

// Logs what discard_output did, when there is anything to say.
void report_fate(const output_file& output);
