// tvq.txt's life: created when the first lines are ready, written in large
// pieces straight to the system, closed with its result checked, and, when
// the run fails, emptied and removed, so that nothing incomplete stays
// behind looking like output.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr const char* output_name = "tvq.txt";

// What became of an incomplete tvq.txt.
enum class discarded {
    nothing,               // not discarded (yet)
    kept_nothing,          // a device or a pipe: nothing kept, nothing to say
    removed,
    emptied_link,          // a link: its target emptied, the link left
    link_not_emptied,
    emptied_elsewhere,     // moved away during the run, and emptied there
    emptied_not_removed,   // the folder refused the removal
    neither,
};

struct output_file {
    int descriptor = -1;               // -1 until opened, and again once closed
    bool opened = false;               // opened at some point in the run
    int error = 0;                     // errno of the first failure; EINTR: a request to stop
    const char* shared_with = nullptr;  // the messages' file it turned out to be, left alone
    std::uint64_t bytes_written = 0;
    bool regular = false;              // a plain file, not a device or a pipe
    std::uint64_t device = 0;          // which file was opened, so that the
    std::uint64_t inode = 0;           // removal spares one put in its place
    discarded fate = discarded::nothing;
    int fate_error = 0;                // why the removal (or emptying) failed

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();   // closes a file still open, unchecked: only failed runs leave one
};

// Writes a chunk of finished lines to tvq.txt, creating it with the first.
// False, with `error` set, once anything failed or a stop was requested:
// EINTR then, also when it ended an open or a write that was waiting (on a
// FIFO with no reader, or a full pipe). Other interruptions are retried.
bool write_chunk(output_file& file, std::string_view lines);

// Creates tvq.txt if no chunk came (a run with no line gives an empty
// file), and closes it, now complete. False, with `error` set, on failure.
bool finish_output(output_file& file);

// After a failed or interrupted run, first thing, before any message that
// might be slow to write: removes tvq.txt, or, where it cannot be removed
// (or cannot be while open, on Windows), empties it through the descriptor
// still open. A device or a pipe in its place keeps nothing and stays; a
// link stays, its target emptied. Does nothing when tvq.txt was never
// opened.
void discard_output(output_file& file);

// Logs what discard_output did with tvq.txt, when there is anything to say.
void report_discard(const output_file& file);
