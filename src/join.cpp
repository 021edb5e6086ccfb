#include "join.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "console.h"
#include "output_file.h"
#include "part.h"
#include "part_record.h"
#include "progress.h"
#include "shuffled_lines.h"
#include "walk.h"

// Joining parts
//
// A part's folder holds two things: tvq.txt, its lines, and tvq.log, whose
// part record says which part of which run it is, which lines of the run
// it holds and what shapes them (the counts, the switch, the line end, the
// order and its seed), and whose "Total" after the record says the part's
// run finished and named its tvq.txt whole. The join trusts nothing else,
// and not even that: a folder's name, the order the folders come in, and
// a shell's glob (which puts part-10 before part-2) mean nothing, nor do a
// file's inode number or times, which a copy between machines changes.
//
// It reads every record before it writes a byte, and refuses what would
// join wrong: a part missing, a part twice, a part whose run did not
// finish (a stale tvq.txt of an earlier run stays when a later one was
// refused or killed), a tvq.txt of another size than its record's, parts
// of different runs (other counts, switch, number of parts, line end or
// order), a record whose fields tvq would not have written. Then it makes
// each part's lines again from its record, as the walk or the shuffle made
// them, and compares them with the part's bytes as it reads them: a part
// whose bytes are not exactly its record's lines (a byte changed by a disk
// or a copy, an edit, another run's lines of the same size) is refused
// with the first line that differs. Only the bytes that compared equal go
// into the join's tvq.txt, which is written as a run writes one, out of
// sight and named once whole; the earlier tvq.txt stays until then, so
// that a part refused part way leaves it as it was. Making the lines again
// costs less than reading them: the walk makes them far faster than a
// disk gives them.

namespace {

struct found_part {
    std::string folder;
    part_record record;
    line_recipe recipe;
    file_facts lines;   // its tvq.txt
};

std::string in_folder(const std::string& folder, const char* name)
{
#if defined(_WIN32)
    const bool ends_in_separator = folder.ends_with('/') || folder.ends_with('\\');
#else
    const bool ends_in_separator = folder.ends_with('/');
#endif
    return ends_in_separator ? folder + name : folder + "/" + name;
}

bool refuse(message_log& messages, const char* format, const std::string& a, const std::string& b = "",
            const std::string& c = "", const std::string& d = "")
{
    log_printf(messages, format, a.c_str(), b.c_str(), c.c_str(), d.c_str());
    return false;
}

bool read_part(message_log& messages, file_system& system, const std::string& folder, found_part& part)
{
    part.folder = folder;
    std::string log;
    const std::string log_name = in_folder(folder, "tvq.log");
    // The join's own tvq.log, reached by a link: emptied as the join began,
    // the part's record with it.
    if (same_file(system.look_at(log_name).identity, messages.log_identity))
        return refuse(messages, "Cannot join %s: its tvq.log is the join's own, emptied as the join began; join from "
                                "a folder whose tvq.log is none of the parts', and run that part again\n",
                      printable(folder.c_str()));
    if (const sys_result read = read_log(system, log_name, log); !read.is_ok())
        return refuse(messages, "Cannot join %s: cannot read its tvq.log: %s\n", printable(folder.c_str()),
                      std::strerror(read.error));
    const part_log found = read_part_log(log);
    if (!found.record)
        return refuse(messages, "Cannot join %s: its tvq.log holds no part record (no part ran there, or one "
                                "that was refused)\n",
                      printable(folder.c_str()));
    part.record = *found.record;
    const std::string which = std::to_string(part.record.index) + " of " + std::to_string(part.record.count);
    if (!found.finished)
        return refuse(messages, "Cannot join %s: its part (%s) did not finish: its tvq.log says no Total for it\n",
                      printable(folder.c_str()), which);
    const std::optional<line_recipe> recipe = recipe_of(part.record);
    if (!recipe)
        return refuse(messages, "Cannot join %s: its part record names lines this tvq does not make\n",
                      printable(folder.c_str()));
    part.recipe = *recipe;
    part.lines = system.look_at(in_folder(folder, "tvq.txt"));
    if (part.lines.kind != file_kind::regular)
        return refuse(messages, "Cannot join %s: its part (%s) has no tvq.txt\n", printable(folder.c_str()), which);
    if (part.lines.size != part.record.bytes)
        return refuse(messages, "Cannot join %s: its tvq.txt holds %s bytes, and its part record says %s\n",
                      printable(folder.c_str()), grouped(part.lines.size), grouped(part.record.bytes));
    return true;
}

// The parts, in part order, are one run's, every one there once.
bool check_the_set(message_log& messages, std::vector<found_part>& parts)
{
    std::stable_sort(parts.begin(), parts.end(),
                     [](const found_part& a, const found_part& b) { return a.record.index < b.record.index; });
    const found_part& first = parts.front();
    for (const found_part& part : parts) {
        if (part.record.count != first.record.count)
            return refuse(messages, "Cannot join: %s holds part %s, and %s part %s: parts of different runs\n",
                          printable(first.folder.c_str()),
                          std::to_string(first.record.index) + " of " + std::to_string(first.record.count),
                          printable(part.folder.c_str()),
                          std::to_string(part.record.index) + " of " + std::to_string(part.record.count));
        if (run_fields(part.record) != run_fields(first.record)) {
            // Lines of other line ends are longer or shorter too: the ends
            // are what to say.
            auto [mine, theirs] = first_difference(run_fields(first.record), run_fields(part.record));
            if (const auto ends = first_difference(first.record.shape, part.record.shape);
                ends.first.starts_with("line-end="))
                std::tie(mine, theirs) = ends;
            return refuse(messages, "Cannot join: %s and %s hold parts of different runs (%s, and %s)\n",
                          printable(first.folder.c_str()), printable(part.folder.c_str()), mine, theirs);
        }
    }
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i].record.index == parts[i - 1].record.index)
            return refuse(messages, "Cannot join: part %s of %s is in both %s and %s\n",
                          std::to_string(parts[i].record.index), std::to_string(parts[i].record.count),
                          printable(parts[i - 1].folder.c_str()), printable(parts[i].folder.c_str()));
    std::uint64_t expected = 1;
    for (const found_part& part : parts) {
        if (part.record.index != expected)
            break;
        ++expected;
    }
    if (expected <= first.record.count)
        return refuse(messages, "Cannot join: part %s of %s is missing\n", std::to_string(expected),
                      std::to_string(first.record.count));
    // One run's parts join up by construction; records that do not were
    // not written by it.
    wide_count at = 0;
    for (const found_part& part : parts) {
        if (part.record.start != at)
            return refuse(messages, "Cannot join %s: its part record does not join up with the part before it\n",
                          printable(part.folder.c_str()));
        at = part.record.stop;
    }
    if (at != first.record.total)
        return refuse(messages, "Cannot join %s: its part record does not end the run's lines\n",
                      printable(parts.back().folder.c_str()));
    return true;
}

// Lines first .. stop-1 of the sequence `recipe` names, made as the part's
// run made them: a stretch of the walk, or of its shuffled order.
void make_lines(const line_recipe& recipe, wide_count first, wide_count stop, const chunk_sink& sink)
{
    const wide_count walk = line_total(recipe.counts).value_or(0);
    if (first >= stop || walk == 0)
        return;
    if (recipe.seed) {
        shuffled_lines(recipe.counts, recipe.reverse, recipe.line_end, make_shuffle_key(*recipe.seed), walk, first,
                       stop, sink);
        return;
    }
    const walk_slice slice{place_of_line(recipe.counts, first),
                           stop == walk ? walk_place() : place_of_line(recipe.counts, stop)};
    walk_positions(recipe.counts, recipe.reverse, recipe.line_end, sink, slice);
}

void fail_part(output_state& state, output_step step, int error, const std::string& name)
{
    state.cause.how = output_cause::kind::failed;
    state.cause.step = step;
    state.cause.error = error;
    state.cause.about = name;
}

// Reads up to `size` bytes of the part, fewer only at its end.
sys_result read_up_to(output_file& output, native_handle from, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    while (got < size) {
        std::size_t now = 0;
        const sys_result read = retry(
            [&] { return output.system.read(from, buffer + got, size - got, now); }, output.asked_to_stop);
        if (!read.is_ok())
            return read;
        if (now == 0)
            break;
        got += now;
    }
    return {};
}

// Copies the part into the join's tvq.txt, each stretch compared first
// with the lines its record names. False when the join must end; the
// state says why.
bool copy_part(output_file& output, const found_part& part, std::vector<char>& buffer, status_line& status)
{
    output_state& state = output.state;
    const std::string path = in_folder(part.folder, "tvq.txt");
    const std::string name = printable(path.c_str());
    owned_file lines;
    if (const sys_result opened = output.system.open_for_reading(path, lines); !opened.is_ok()) {
        fail_part(state, output_step::reading_part, opened.error, name);
        return false;
    }
    std::uint64_t checked = 0;
    const auto compare_and_write = [&](std::string_view made) {
        if (buffer.size() < made.size())
            buffer.resize(made.size());
        std::size_t got = 0;
        const sys_result read = read_up_to(output, lines.handle, buffer.data(), made.size(), got);
        if (read.how == sys_result::cut_short) {
            state.cause.how = output_cause::kind::stopped;
            return false;
        }
        if (!read.is_ok() || got < made.size()) {
            fail_part(state, read.is_ok() ? output_step::part_resized : output_step::reading_part, read.error, name);
            return false;
        }
        if (std::memcmp(buffer.data(), made.data(), made.size()) != 0) {
            const auto at = static_cast<std::uint64_t>(
                std::mismatch(made.begin(), made.end(), buffer.begin()).first - made.begin());
            fail_part(state, output_step::part_differs, 0, name);
            state.cause.line = (checked + at) / part.record.line_length + 1;
            state.cause.run_line = part.record.start + state.cause.line;
            return false;
        }
        checked += made.size();
        if (!write_output(output, made))
            return false;
        progress_update(status, state.bytes_written);
        return true;
    };
    make_lines(part.recipe, part.record.start, part.record.stop, compare_and_write);
    if (!state.ok())
        return false;
    // Nothing past its record's lines either.
    char past = 0;
    std::size_t got = 0;
    const sys_result read = read_up_to(output, lines.handle, &past, 1, got);
    if (read.is_ok() && got == 0)
        return true;
    if (read.how == sys_result::cut_short)
        state.cause.how = output_cause::kind::stopped;
    else
        fail_part(state, read.is_ok() ? output_step::part_resized : output_step::reading_part, read.error, name);
    return false;
}

}  // namespace

std::optional<std::string> folder_that_is_here(const command_line& request)
{
    file_system& system = real_file_system();
    const file_identity here = system.look_at(".").identity;
    for (const std::string& folder : request.folders)
        if (same_file(system.look_at(folder).identity, here))
            return folder;
    return std::nullopt;
}

run_ending join_parts(message_log& messages, const command_line& request)
{
    file_system& system = real_file_system();
    // Run in a part's folder, the join would write over the part it reads
    // (its tvq.log, which the driver leaves as it is, then its tvq.txt).
    if (const std::optional<std::string> folder = folder_that_is_here(request)) {
        log_printf(messages, "Cannot join in %s, a part's own folder: join from another folder\n",
                   printable(folder->c_str()).c_str());
        return run_ending::failed;
    }
    std::vector<found_part> parts(request.folders.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!read_part(messages, system, request.folders[i], parts[i]))
            return run_ending::failed;
    if (!check_the_set(messages, parts))
        return run_ending::failed;
    const part_record& shape = parts.front().record;
    wide_count bytes = 0;
    for (const found_part& part : parts)
        bytes += part.record.bytes;
    if (shape.total > 0)
        log_printf(messages, "Joining %s parts: lines 1 to %s\n", std::to_string(parts.size()).c_str(),
                   decimal(shape.total).c_str());
    else
        log_printf(messages, "Joining %s parts: no lines\n", std::to_string(parts.size()).c_str());

    // The join must not write over what it reads: tvq.txt here a part's
    // own, through a link.
    std::vector<kept_apart> apart = message_files(messages);
    for (const found_part& part : parts)
        apart.push_back({part.lines.identity, printable(in_folder(part.folder, "tvq.txt").c_str())});
    output_file output(system);
    output.keep_earlier_until_named = true;
    const run_figures untouched{0, shape.total};
    if (!open_output(output, apart, bytes, request.space_check))
        return report_ending(messages, output.state, untouched);

    status_line status;
    progress_start(status, shape.total, static_cast<std::size_t>(shape.line_length));
    std::vector<char> buffer;
    for (const found_part& part : parts)
        if (!copy_part(output, part, buffer, status))
            break;
    return end_the_run(messages, output, status, request.sync_to_disk, "", shape.total,
                       {output.state.bytes_written / shape.line_length, std::optional<wide_count>(shape.total)});
}
