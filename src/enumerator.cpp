#include "enumerator.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "console.h"
#include "cover.h"
#include "interruption.h"
#include "ending.h"
#include "message_log.h"
#include "output_file.h"
#include "part_record.h"
#include "progress.h"
#include "random_seed.h"
#include "shuffled_lines.h"
#include "system.h"
#include "walk.h"

// The run itself. How it ends, and why in that order: output_file.h.

namespace {

struct lines_to_write {
    walk_slice slice;
    std::optional<wide_count> count;   // none when the whole walk has more than 128 bits can count
    std::string written;               // a part's word once it is whole, before its Total
    // A shuffled run: lines first .. stop-1 of the shuffled order of the
    // walk's `total` lines.
    std::optional<shuffle_key> key = std::nullopt;
    wide_count total = 0;
    wide_count first = 0;
    wide_count stop = 0;
    // A covering set: lines first .. stop-1 of its lines, or of their
    // shuffled order under `key`.
    std::optional<cover_plan> plan = std::nullopt;
    covering_set cover = {};
};

// A number for this run alone, to tell its lines from another's in a
// shared tvq.log: from the system's random source, or the clock and the
// process's memory where it says nothing.
std::uint64_t run_number()
{
    std::uint64_t number = 0;
    if (!random_seed(number).is_ok())
        number = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 reinterpret_cast<std::uintptr_t>(&number);
    return number;
}

// "Part 2 of 4: lines 2 to 3 of 6", lines numbered from 1 of the run's
// whole sequence, the walk or the shuffled order; then the record a join
// reads, and in `written`, what the run says once its part is whole.
void report_part(message_log& messages, const command_line& request, const line_recipe& recipe, wide_count first,
                 wide_count stop, wide_count total, std::size_t line_length, std::string& written)
{
    const part_choice part = *request.part;
    if (stop > first)
        log_printf(messages, "Part %s of %s: lines %s to %s of %s\n", decimal(part.index).c_str(),
                   decimal(part.count).c_str(), decimal(first + 1).c_str(), decimal(stop).c_str(),
                   decimal(total).c_str());
    else
        log_printf(messages, "Part %s of %s: no lines, of %s\n", decimal(part.index).c_str(),
                   decimal(part.count).c_str(), decimal(total).c_str());
    const std::optional<wide_count> bytes = multiply(stop - first, line_length);
    if (bytes && *bytes <= UINT64_MAX) {
        const part_record record{part.index, part.count, first, stop, total, static_cast<std::uint64_t>(*bytes),
                                 line_length, run_number(), shape_of(recipe)};
        log_printf(messages, "%s\n", record_line(record).c_str());
        written = written_line(record);
    }
}

// The run's share of the walk: all of it, or a part, which the log tells.
std::optional<lines_to_write> share_of_the_walk(message_log& messages, const command_line& request, bool reverse,
                                                std::size_t line_length)
{
    lines_to_write share;
    share.count = line_total(request.counts);
    if (!request.part)
        return share;
    const part_choice part = *request.part;
    if (!share.count) {
        log_printf(messages, "Cannot split the walk into parts: it has more than %s lines\n",
                   decimal(wide_count_max).c_str());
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
    report_part(messages, request, {request.counts, reverse, std::string(platform_line_end), std::nullopt, std::nullopt}, first, stop, total,
                line_length, share.written);
    return share;
}

// The run's share of a shuffled order: every line of the walk, or the
// first M for a sample, then the part asked for, which slices that
// sequence as a part slices the walk. The log names the seed before
// anything else, so that any run can be made again. None when the run
// cannot be, with `ending` saying how it ends.
std::optional<lines_to_write> share_of_the_shuffle(message_log& messages, const command_line& request, bool reverse,
                                                   std::size_t line_length, run_ending& ending)
{
    const std::optional<wide_count> total = line_total(request.counts);
    if (!total) {
        log_printf(messages, "Cannot shuffle the walk: it has more than %s lines\n", decimal(wide_count_max).c_str());
        ending = run_ending::bad_usage;
        return std::nullopt;
    }
    std::uint64_t seed = request.seed.value_or(0);
    if (const sys_result drawn = request.seed ? sys_result{} : random_seed(seed); !drawn.is_ok()) {
        log_printf(messages, "Cannot draw a seed from the system's random source: %s\n", std::strerror(drawn.error));
        ending = run_ending::failed;
        return std::nullopt;
    }
    wide_count lines = *total;
    if (!request.sample)
        log_printf(messages, "Shuffled with seed %s\n", decimal(seed).c_str());
    else if (*request.sample <= *total)
        log_printf(messages, "Sampled %s of %s configurations with seed %s\n", decimal(*request.sample).c_str(),
                   decimal(*total).c_str(), decimal(seed).c_str());
    else
        log_printf(messages,
                   "Asked for a sample of %s, but there are only %s configurations: all of them are written, "
                   "shuffled with seed %s\n",
                   decimal(*request.sample).c_str(), decimal(*total).c_str(), decimal(seed).c_str());
    if (request.sample && *request.sample < lines)
        lines = *request.sample;
    line_range range{0, lines};
    lines_to_write share;
    if (request.part) {
        range = lines_of_part(lines, *request.part);
        const line_recipe recipe{request.counts, reverse, std::string(platform_line_end), seed, request.sample};
        report_part(messages, request, recipe, range.first, range.stop, lines, line_length, share.written);
    }
    share.count = range.stop - range.first;
    share.key = make_shuffle_key(seed);
    share.total = *total;
    share.first = range.first;
    share.stop = range.stop;
    return share;
}

// "Covering every 2-way combination of values of 13 positions: 15 of
// 1594323 configurations".
void report_cover(message_log& messages, const command_line& request, const std::string& lines)
{
    const std::optional<wide_count> total = line_total(request.counts);
    log_printf(messages, "Covering every %d-way combination of values of %s positions: %s of %s configurations\n",
               *request.cover, decimal(request.counts.size()).c_str(), lines.c_str(),
               total ? decimal(*total).c_str() : ("more than " + decimal(wide_count_max)).c_str());
}

// The run's share of a covering set: built, or, where it is every
// configuration or none, the walk's share or the shuffle's; then the order
// asked for, as a shuffle takes it. None when the run cannot be, with
// `ending` saying how it ends.
std::optional<lines_to_write> share_of_the_cover(message_log& messages, const command_line& request, bool reverse,
                                                 std::size_t line_length, run_ending& ending)
{
    cover_plan plan = plan_cover(request.counts, *request.cover);
    if (plan.what == cover_plan::kind::too_large) {
        log_printf(messages,
                   "Cannot cover every %d-way combination of values of %s positions: there are %s combinations, "
                   "and keeping track of them takes %s bytes (%s), more than the %s bytes tvq allows itself\n",
                   plan.strength, decimal(request.counts.size()).c_str(), grouped(plan.combinations).c_str(),
                   grouped(plan.memory).c_str(), scaled(static_cast<double>(plan.memory), "B").c_str(),
                   grouped(cover_memory_limit).c_str());
        ending = run_ending::failed;
        return std::nullopt;
    }
    if (plan.what != cover_plan::kind::built) {
        const std::optional<wide_count> total = line_total(request.counts);
        report_cover(messages, request, total ? decimal(*total) : "more than " + decimal(wide_count_max));
        return request.shuffle ? share_of_the_shuffle(messages, request, reverse, line_length, ending)
                               : share_of_the_walk(messages, request, reverse, line_length);
    }
    std::uint64_t seed = request.seed.value_or(0);
    if (const sys_result drawn = request.shuffle && !request.seed ? random_seed(seed) : sys_result{}; !drawn.is_ok()) {
        log_printf(messages, "Cannot draw a seed from the system's random source: %s\n", std::strerror(drawn.error));
        ending = run_ending::failed;
        return std::nullopt;
    }
    lines_to_write share;
    try {
        std::optional<covering_set> cover = build_cover(plan, interrupted);
        if (!cover) {
            log_printf(messages, "Interrupted by %s while the covering set was being built: nothing was written\n",
                       interruption_name());
            ending = run_ending::stopped;
            return std::nullopt;
        }
        share.cover = std::move(*cover);
    } catch (const std::bad_alloc&) {
        log_printf(messages, "Not enough memory to build the covering set\n");
        ending = run_ending::failed;
        return std::nullopt;
    }
    report_cover(messages, request, decimal(share.cover.lines));
    log_printf(messages, "%s\n", share.cover.how.c_str());
    if (request.shuffle) {
        log_printf(messages, "Shuffled with seed %s\n", decimal(seed).c_str());
        share.key = make_shuffle_key(seed);
    }
    share.count = share.cover.lines;
    share.stop = share.cover.lines;
    share.plan = std::move(plan);
    return share;
}

}  // namespace

run_ending enumerate_configurations(message_log& messages, const command_line& request, bool reverse)
{
    const std::size_t line_length = request.counts.size() * field_width + platform_line_end.size();
    // A part's record goes to tvq.log, which a join reads: a part whose
    // record cannot be written is a part nobody could trust.
    if (request.part && (messages.log_open_error != 0 || messages.log_in_use || !messages.log_identity.known)) {
        const char* why = messages.log_in_use             ? "another run in this folder is using it"
                          : messages.log_open_error != 0 ? std::strerror(messages.log_open_error)
                                                         : "it is no plain file, which a join could read";
        log_printf(messages, "Cannot write tvq.log: %s; a part's record goes there, so this part is not written\n",
                   why);
        return run_ending::failed;
    }
    run_ending refused = run_ending::bad_usage;
    const std::optional<lines_to_write> share =
        request.cover ? share_of_the_cover(messages, request, reverse, line_length, refused)
        : request.shuffle || request.sample ? share_of_the_shuffle(messages, request, reverse, line_length, refused)
                                            : share_of_the_walk(messages, request, reverse, line_length);
    if (!share)
        return refused;
    const run_figures untouched{0, share->count};

    output_file output(real_file_system());
    const std::optional<wide_count> bytes = share->count ? multiply(*share->count, line_length) : std::nullopt;
    if (!open_output(output, message_files(messages), bytes.value_or(wide_count_max), request.space_check))
        return report_ending(messages, output.state, untouched);

    std::uint64_t lines = 0;
    status_line status;
    progress_start(status, share->count, line_length);
    try {
        // Made inside the try: the function object may take memory too.
        const chunk_sink write_lines = [&](std::string_view chunk) {
            const bool written = write_output(output, chunk);
            progress_update(status, output.state.bytes_written);
            return written;
        };
        if (share->plan)
            lines = write_cover(share->cover, *share->plan, request.counts.size(), reverse, platform_line_end,
                                share->key ? &*share->key : nullptr, static_cast<std::uint64_t>(share->first),
                                static_cast<std::uint64_t>(share->stop), write_lines);
        else
            lines = share->key ? shuffled_lines(request.counts, reverse, platform_line_end, *share->key,
                                                share->total, share->first, share->stop, write_lines)
                               : walk_positions(request.counts, reverse, platform_line_end, write_lines, share->slice);
    } catch (const std::bad_alloc&) {
        output.state.cause.how = output_cause::kind::no_memory;
        output.state.cause.positions = static_cast<int>(request.counts.size());
    }
    // Whole lines, counted from the bytes: a pipe may have taken part of a
    // chunk before the write was given up.
    return end_the_run(messages, output, status, request.sync_to_disk, share->written, lines,
                       {output.state.bytes_written / line_length, share->count});
}
