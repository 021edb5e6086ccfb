// tvq.txt's life, and how a run ends.
//
// tvq.txt is only ever whole. Its lines are written where nobody sees
// them, into a hidden file of this run's own in the folder of tvq.txt (or
// of the file its links lead to), which gets the name only once it is whole
// and closed. Two runs in one folder never write into one file: the last
// to finish puts its whole output there. Where they touch the name (the
// earlier tvq.txt looked at and removed, the finished file named) they
// take turns, under a lock the folder's runs share, waited for in short
// slices so that a request to stop is seen even while another run (a
// stopped job, say) holds it. A FIFO or a device is written through the
// name, since its reader takes the lines as they come. Where no hidden
// file can be made beside tvq.txt (a folder that takes no new file), or
// the earlier tvq.txt cannot be removed to make way for it (another user's
// file in a folder with the sticky bit), the run is refused and the earlier
// file left as it was. A tvq.txt that is a symbolic link is followed, and
// the file it leads to is replaced only once the new one is whole. A
// tvq.txt with other hard links is replaced under this name; the other
// names keep the old lines.
//
// A run ends in one of four ways, and each must leave tvq.txt, tvq.log,
// the console and the exit status telling the same story.
//
// It finishes. The last chunk is written; the hidden file is closed, with
// the result checked, and takes the name tvq.txt in one step; only then
// does the run say "Total N configurations". A request to stop that comes
// while the file gets its name waits for it, and from then on the work is
// whole: a second Ctrl-C no longer cuts the run short, because its status
// must agree with its last message. The driver adds that the run was
// interrupted as it ended, and ends it by the signal.
//
// It is refused before anything is touched: counts or a part that cannot
// be, a folder named tvq.txt, an earlier tvq.txt this user may not write,
// or the one the messages go to, an output too large for its disk, not
// enough memory for the walk. Everything that can be known before the
// first line is checked before the earlier tvq.txt is removed, which
// happens only as the first chunk goes out (a join keeps it until its own
// is named, so that a part found wrong part way leaves it as it was, and
// so does a run through a link).
//
// It fails part way (a full disk, a file-size limit, a reader gone) or is
// asked to stop. The walk looks for a request once a chunk, and a write
// that waits gives up at once. Then, in this order: the hidden file is
// discarded, first, because the messages that follow may be slow to reach
// a console and a second Ctrl-C may end the process at any moment; then
// the run says what failed or how far it got, and what became of tvq.txt;
// then the driver ends the process by the signal, or with status 1.
//
// It is ended outright (SIGKILL, a crash, a power cut, a second Ctrl-C).
// No code of tvq's runs, or only the last resort of a signal handler; the
// hidden file has no name to leave behind, or the last resort removes the
// one it has (on Windows the system does, as the file is marked to be
// deleted). What tvq.log holds is what was said up to then, and no
// "Total".
//
// Every call to the system goes through a file_system, so that the unit
// tests can put an in-memory folder in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ending.h"
#include "interruption.h"
#include "numbers.h"
#include "system.h"

inline constexpr const char* output_name = "tvq.txt";

struct output_file {
    explicit output_file(file_system& s) : system(s) {}

    file_system& system;
    // The run's one question, asked where a call was cut short and once a
    // chunk: has a request to stop come?
    bool (*asked_to_stop)() = interrupted;
    // The earlier tvq.txt stays until the new one takes its name (a join,
    // a link's target), rather than going as the writing begins.
    bool keep_earlier_until_named = false;

    output_state state;
    std::string target;   // the name to give: tvq.txt, or where its links lead
    file_facts before;    // what stood there as the run began
    hidden_file hidden;
    owned_file stream;    // a FIFO's or a device's
    std::optional<last_resort> resort;
};

// How long one wait for the folder's turn lasts before the run looks for a
// request to stop and waits again.
inline constexpr int turn_slice_ms = 100;

// Looks at what stands at tvq.txt and whether `bytes` will fit there
// (unless `space_check` is off). Refuses, before anything is touched: a
// folder named tvq.txt, an earlier tvq.txt this user may not write, one
// that is one of `apart`, an output too large for its disk. False when it
// refuses; the state says why.
bool open_output(output_file& output, const std::vector<kept_apart>& apart, wide_count bytes, bool space_check);

// Writes a chunk of whole lines. The first makes the hidden file, and then
// removes the earlier tvq.txt: from here on a run that does not finish
// leaves none, rather than one that looks like its own. False when the run
// must end; the state says why.
bool write_output(output_file& output, std::string_view lines);

// Makes the file if no chunk came (a run without lines gives an empty
// tvq.txt); forces it to the disk if asked; closes it, checked, and gives
// it its name, then forces the name to the disk too if asked.
const output_state& finish_output(output_file& output, bool to_disk);

// After a failure or a request to stop, first thing, before any message
// that may be slow to write: discards the hidden file, and looks again at
// an earlier tvq.txt said to be kept, for a true word about it.
const output_state& discard_output(output_file& output);
