#include "join.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "disk_room.h"
#include "output_file.h"
#include "part_record.h"
#include "progress.h"

// Joining parts
//
// A part's folder holds two things: tvq.txt, its lines, and tvq.log, whose
// part record says which part of which run it is and how many bytes its
// tvq.txt must hold, and whose "Total" after the record says the part's
// run finished and named its tvq.txt whole. The join trusts nothing else:
// a folder's name, the order the folders come in, and a shell's glob
// (which puts part-10 before part-2) mean nothing. It reads every record
// before it writes a byte, and refuses what would join wrong: a part
// missing, a part twice, a part whose run did not finish (a stale tvq.txt
// of an earlier run stays when a later one was refused or killed), a
// tvq.txt of another size than its record's, or parts of different runs
// (other counts, switch, number of parts, line end or order). Then it
// copies the parts in part order into a tvq.txt of its own, written as a
// run writes one: out of sight, named once whole, and checked once more
// against the record as each part is copied.

namespace {

// A part's log is a banner and a few lines; one past this is no part's.
constexpr std::size_t largest_log = std::size_t{64} << 20;

struct found_part {
    std::string folder;
    part_record record;
    file_facts lines;   // its tvq.txt
};

std::string in_folder(const std::string& folder, const char* name)
{
    return folder.ends_with('/') || folder.ends_with('\\') ? folder + name : folder + "/" + name;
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
    if (const sys_result read = read_text_file(log_name, log, largest_log); !read.is_ok())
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
            const auto [mine, theirs] = first_difference(run_fields(first.record), run_fields(part.record));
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

message_files files_of(const message_log& messages)
{
    return {identity_of(standard_handle(1)), identity_of(standard_handle(2)), messages.log_identity};
}

}  // namespace

run_ending join_parts(message_log& messages, const command_line& request)
{
    file_system& system = real_file_system();
    // Run in a part's folder, the join's own tvq.log has taken the place of
    // the part's, record and all, before the arguments were read.
    const file_identity here = system.look_at(".").identity;
    for (const std::string& folder : request.folders) {
        if (same_file(system.look_at(folder).identity, here)) {
            log_printf(messages, "Cannot join in %s, a part's own folder: the join's tvq.log takes the place of "
                                 "the part's; join from another folder, and run that part again\n",
                       printable(folder.c_str()).c_str());
            return run_ending::failed;
        }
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

    output_file output(system);
    const run_figures untouched{0, shape.total};
    if (!prepare_output(output, files_of(messages)))
        return report_ending(messages, output.state, untouched);
    // The join must not write over what it reads: tvq.txt here is a part's
    // own (tvq --join . from a part's folder).
    for (const found_part& part : parts) {
        if (same_file(output.before.identity, part.lines.identity)) {
            log_printf(messages, "Cannot join: the tvq.txt it would write is the part in %s\n",
                       printable(part.folder.c_str()).c_str());
            return run_ending::failed;
        }
    }
    if (shape.total > 0)
        log_printf(messages, "Joining %s parts: lines 1 to %s\n", std::to_string(parts.size()).c_str(),
                   decimal(shape.total).c_str());
    else
        log_printf(messages, "Joining %s parts: no lines\n", std::to_string(parts.size()).c_str());
    if (request.space_check && !check_room(output, bytes))
        return report_ending(messages, output.state, untouched);

    status_line status;
    progress_start(status, shape.total, static_cast<std::size_t>(shape.line_length));
    for (const found_part& part : parts) {
        owned_file lines;
        const std::string name = in_folder(part.folder, "tvq.txt");
        if (const sys_result opened = system.open_for_reading(name, lines); !opened.is_ok()) {
            output.state.cause.how = output_cause::kind::failed;
            output.state.cause.step = output_step::reading_part;
            output.state.cause.error = opened.error;
            output.state.cause.about = name;
            break;
        }
        // The file looked at, still: not replaced since, nor cut short. An
        // inode number freed by a removal is soon given to the next new
        // file, so the name must also show the file unchanged since.
        if (!same_file(identity_of(lines.handle), part.lines.identity) || !unchanged(part.lines, system.look_at(name))) {
            output.state.cause.how = output_cause::kind::failed;
            output.state.cause.step = output_step::part_replaced;
            output.state.cause.about = name;
            break;
        }
        if (!copy_into_output(output, lines.handle, part.record.bytes, name))
            break;
        progress_update(status, output.state.bytes_written);
    }
    return end_the_run(messages, output, status, request.sync_to_disk, "", shape.total,
                       {output.state.bytes_written / shape.line_length, std::optional<wide_count>(shape.total)});
}
