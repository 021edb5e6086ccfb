#include "enumerator.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "interruption.h"
#include "message_log.h"
#include "output_file.h"
#include "progress.h"
#include "shuffled_lines.h"
#include "system.h"
#include "walk.h"

// How a run ends
//
// A run ends in one of four ways, and each must leave tvq.txt, tvq.log, the
// console and the exit status telling the same story.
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
// happens only as the first chunk goes out.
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
// one it has. What tvq.log holds is what was said up to then, and no
// "Total".

namespace {

// "Interrupted by SIGINT after 1234 of 1000000 configurations"
void report_interruption(std::uint64_t lines_written, const std::optional<wide_count>& lines)
{
    const std::string written = decimal(lines_written);
    const std::string all = lines ? decimal(*lines) : "more than " + decimal(wide_count_max);
    log_printf("Interrupted by %s after %s of %s configurations\n", interruption_name(), written.c_str(), all.c_str());
}

void report_failure(const output_result& result)
{
    if (result.how == output_result::shared)
        log_printf("Cannot write %s: it is the same file as %s\n", output_name, result.shared_with);
    else
        log_printf("Cannot %s %s: %s\n", result.action, output_name, std::strerror(result.error));
}

// True when the run's bytes fit where tvq.txt goes, or nobody can say;
// otherwise says so.
bool fits_on_disk(const output_file& output, const std::optional<wide_count>& lines, std::size_t line_length)
{
    const std::optional<wide_count> room = room_for_output(output);
    if (!room)
        return true;
    const std::optional<wide_count> bytes = lines ? multiply(*lines, line_length) : std::nullopt;
    if (bytes && *bytes <= *room)
        return true;
    const std::string need = bytes ? grouped(*bytes) + " bytes (" + scaled(static_cast<double>(*bytes), "B") + ")"
                                   : "more than " + grouped(wide_count_max) + " bytes";
    log_printf("Cannot write %s: it would take %s, and its disk has %s bytes (%s) free for it; "
               "--no-space-check tries all the same\n",
               output_name, need.c_str(), grouped(*room).c_str(), scaled(static_cast<double>(*room), "B").c_str());
    return false;
}

struct lines_to_write {
    walk_slice slice;
    std::optional<wide_count> count;   // none when the whole walk has more than 128 bits can count
    // A shuffled run: lines first .. stop-1 of the shuffled order of the
    // walk's `total` lines.
    std::optional<shuffle_key> key = std::nullopt;
    wide_count total = 0;
    wide_count first = 0;
    wide_count stop = 0;
};

// "Part 2 of 4: lines 2 to 3 of 6", lines numbered from 1 of the run's
// whole sequence, the walk or the shuffled order.
void report_part(part_choice part, wide_count first, wide_count stop, wide_count total)
{
    if (stop > first)
        log_printf("Part %s of %s: lines %s to %s of %s\n", decimal(part.index).c_str(), decimal(part.count).c_str(),
                   decimal(first + 1).c_str(), decimal(stop).c_str(), decimal(total).c_str());
    else
        log_printf("Part %s of %s: no lines, of %s\n", decimal(part.index).c_str(), decimal(part.count).c_str(),
                   decimal(total).c_str());
}

// The run's share of the walk: all of it, or a part, which the log tells.
std::optional<lines_to_write> share_of_the_walk(const command_line& request)
{
    lines_to_write share{{}, line_total(request.counts)};
    if (!request.part)
        return share;
    const part_choice part = *request.part;
    if (!share.count) {
        log_printf("Cannot split the walk into parts: it has more than %s lines\n", decimal(wide_count_max).c_str());
        return std::nullopt;
    }
    const wide_count total = *share.count;
    wide_count first = 0;
    wide_count stop = 0;
    if (total > 0) {
        share.slice = slice_of_part(request.counts, part);
        first = share.slice.first.empty() ? 0 : lines_before(request.counts, share.slice.first);
        stop = lines_before(request.counts, share.slice.stop);
    }
    share.count = stop - first;
    report_part(part, first, stop, total);
    return share;
}

// The run's share of a shuffled order: every line of the walk, or the
// first M for a sample, then the part asked for, which slices that
// sequence as a part slices the walk. The log names the seed before
// anything else, so that any run can be made again. None when the run
// cannot be, with `ending` saying how it ends.
std::optional<lines_to_write> share_of_the_shuffle(const command_line& request, run_ending& ending)
{
    const std::optional<wide_count> total = line_total(request.counts);
    if (!total) {
        log_printf("Cannot shuffle the walk: it has more than %s lines\n", decimal(wide_count_max).c_str());
        ending = run_ending::bad_arguments;
        return std::nullopt;
    }
    std::uint64_t seed = request.seed.value_or(0);
    if (const sys_result drawn = request.seed ? sys_result{} : random_seed(seed); !drawn.is_ok()) {
        log_printf("Cannot draw a seed from the system's random source: %s\n", std::strerror(drawn.error));
        ending = run_ending::failed;
        return std::nullopt;
    }
    wide_count lines = *total;
    if (!request.sample)
        log_printf("Shuffled with seed %s\n", decimal(seed).c_str());
    else if (*request.sample <= *total)
        log_printf("Sampled %s of %s configurations with seed %s\n", decimal(*request.sample).c_str(),
                   decimal(*total).c_str(), decimal(seed).c_str());
    else
        log_printf("Asked for a sample of %s, but there are only %s configurations: all of them are written, "
                   "shuffled with seed %s\n",
                   decimal(*request.sample).c_str(), decimal(*total).c_str(), decimal(seed).c_str());
    if (request.sample && *request.sample < lines)
        lines = *request.sample;
    line_range range{0, lines};
    if (request.part) {
        range = lines_of_part(lines, *request.part);
        report_part(*request.part, range.first, range.stop, lines);
    }
    lines_to_write share;
    share.count = range.stop - range.first;
    share.key = make_shuffle_key(seed);
    share.total = *total;
    share.first = range.first;
    share.stop = range.stop;
    return share;
}

}  // namespace

run_ending enumerate_configurations(const command_line& request, bool reverse)
{
    run_ending refused = run_ending::bad_arguments;
    const bool shuffled = request.shuffle || request.sample;
    const std::optional<lines_to_write> share =
        shuffled ? share_of_the_shuffle(request, refused) : share_of_the_walk(request);
    if (!share)
        return refused;
    const std::size_t line_length = request.counts.size() * field_width + platform_line_end.size();

    output_file output;
    if (const output_result prepared = prepare_output(output); !prepared.is_ok()) {
        report_failure(prepared);
        return run_ending::failed;
    }
    if (request.space_check && !fits_on_disk(output, share->count, line_length))
        return run_ending::failed;

    output_result result;
    std::uint64_t lines = 0;
    progress_start(share->count, line_length);
    try {
        // Made inside the try: the function object may take memory too.
        const chunk_sink write_lines = [&](std::string_view chunk) {
            result = write_output(output, chunk);
            progress_update(output.bytes_written);
            return result.is_ok();
        };
        lines = share->key ? shuffled_lines(request.counts, reverse, platform_line_end, *share->key, share->total,
                                            share->first, share->stop, write_lines)
                           : walk_positions(request.counts, reverse, platform_line_end, write_lines, share->slice);
    } catch (const std::bad_alloc&) {
        discard_output(output);
        progress_finish();
        log_printf("Not enough memory for a line of %d positions\n", static_cast<int>(request.counts.size()));
        report_fate(output);
        return run_ending::failed;
    }
    if (result.is_ok())
        result = finish_output(output, request.sync_to_disk);
    // Before anything is written to a terminal, which may be paused.
    if (!result.is_ok())
        discard_output(output);
    progress_finish();
    if (result.is_ok()) {
        log_printf("Total %s configurations\n", decimal(lines).c_str());
        return run_ending::done;
    }
    // A write that failed after a request to stop (a FIFO's reader gone as
    // the terminal closed) is told as what it was part of: the stop.
    const bool stopped = result.how == output_result::interrupted || interrupted();
    if (stopped)
        // Whole lines, counted from the bytes: a pipe may have taken part of
        // a chunk before the write was given up.
        report_interruption(output.bytes_written / line_length, share->count);
    else
        report_failure(result);
    report_fate(output);
    return stopped ? run_ending::interrupted : run_ending::failed;
}
