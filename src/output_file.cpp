#include "output_file.h"

#include <cerrno>
#include <cstring>

#include "interruption.h"
#include "message_log.h"

// tvq.txt is written with the system's own calls, not a stream: the walk
// hands over chunks of about a megabyte of finished lines, line ends
// included, and each goes out in one write with nothing copied or
// translated on the way.

namespace {

output_result failed(const char* action, int error)
{
    return {output_result::failed, action, error, nullptr};
}

output_result from(const sys_result& result, const char* action)
{
    switch (result.how) {
    case sys_result::ok: return {};
    case sys_result::stopped: return {output_result::interrupted, "", 0, nullptr};
    case sys_result::failed: break;
    }
    return failed(action, result.error);
}

// Opens tvq.txt as it stands, for the in-place and stream ways. A file
// written in place is emptied first, and stays the last resort's to empty
// should tvq be ended at once.
output_result open_directly(output_file& output)
{
    if (const output_result opened = from(open_for_writing(output.target, output.direct), "create"); !opened.is_ok())
        return opened;
    if (output.way == output_way::in_place) {
        if (const sys_result emptied = empty_file(output.direct); !emptied.is_ok())
            return failed("write", emptied.error);
        set_last_resort(nullptr, output.direct.handle);
    }
    return {};
}

// Makes the hidden file, then removes the earlier tvq.txt. Where no hidden
// file can be made, or the earlier tvq.txt cannot be removed to make way
// for it (another user's file in a folder with the sticky bit, such as
// /tmp), but tvq.txt itself may be written, it is written in place.
output_result make_hidden(output_file& output)
{
    // Held while the partial name (if any) becomes the last resort's, so
    // that no Ctrl-C comes in between.
    hold_requests();
    const sys_result made = create_hidden_file(folder_of(output.target), output.hidden);
    if (made.is_ok())
        set_last_resort(output.hidden.partial_name.empty() ? nullptr : output.hidden.partial_name.c_str(), -1);
    release_requests(false);
    const bool earlier = output.before.kind == file_kind::regular;
    int refused = made.error;
    if (made.is_ok()) {
        if (!earlier)
            return {};
        // Only the file that stood there as the run began: one that another
        // run has named since, or that is gone, is not this run's to
        // remove. The name is never touched again until it is given.
        removal what = removal::gone;
        const sys_result removed = remove_file_if_unchanged(output.target, output.before, what);
        output.earlier_removed = removed.is_ok() && what == removal::removed;
        output.earlier_replaced = removed.is_ok() && what == removal::another;
        if (removed.is_ok())
            return {};
        discard_hidden_file(output.hidden);
        clear_last_resort();
        refused = removed.error;
    }
    if (earlier && (refused == EACCES || refused == EPERM || refused == EROFS)) {
        output.way = output_way::in_place;
        return open_directly(output);
    }
    return failed(made.is_ok() ? "replace" : "create", refused);
}

output_result begin(output_file& output)
{
    if (interrupted())
        return {output_result::interrupted, "", 0, nullptr};
    const output_result begun = output.way == output_way::hidden ? make_hidden(output) : open_directly(output);
    output.begun = begun.is_ok() || output.hidden.file.is_open() || output.direct.is_open();
    return begun;
}

native_handle handle_of(const output_file& output)
{
    return output.way == output_way::hidden ? output.hidden.file.handle : output.direct.handle;
}

}  // namespace

output_result prepare_output(output_file& output)
{
    // As the system sees tvq.txt, through its links: a FIFO or a device
    // (/dev/stdout included) is written through the name as it stands.
    output.target = output_name;
    output.before = look_at(output_name);
    if (output.before.kind == file_kind::stream) {
        output.way = output_way::stream;
        return {};
    }
    if (const sys_result followed = follow_links(output_name, output.target); !followed.is_ok())
        return failed("create", followed.error);
    if (output.target != output_name)
        output.before = look_at(output.target);
    switch (output.before.kind) {
    case file_kind::missing:
        if (output.before.error != 0)
            return failed("create", output.before.error);
        break;
    case file_kind::directory:
        return failed("create", EISDIR);
    case file_kind::stream:
        output.way = output_way::stream;
        return {};
    case file_kind::regular:
        // A rename would replace even a file that could not be opened for
        // writing; the run refuses what a plain write would refuse.
        if (output.before.write_error != 0)
            return failed("create", output.before.write_error);
        // tvq 3 2 > tvq.txt, or tvq.log a link to it: the lines would take
        // the messages' place, or mix with them. Left as it is.
        if (const char* other = message_file_sharing(output.before.identity))
            return {output_result::shared, "", 0, other};
        if (output.before.link)
            output.way = output_way::in_place;
        break;
    }
    return {};
}

std::optional<wide_count> room_for_output(const output_file& output)
{
    if (output.way == output_way::stream)
        return std::nullopt;
    const std::optional<std::uint64_t> free = free_space(folder_of(output.target));
    if (!free)
        return std::nullopt;
    return wide_count{*free} + output.before.freed;
}

output_result write_output(output_file& output, std::string_view lines)
{
    // Looked at once a chunk, about a megabyte: nothing next to the work of
    // making the chunk, and a fraction of a second at most.
    if (interrupted())
        return {output_result::interrupted, "", 0, nullptr};
    if (!output.begun) {
        if (const output_result begun = begin(output); !begun.is_ok())
            return begun;
    }
    return from(write_all(handle_of(output), lines, &output.bytes_written), "write");
}

output_result finish_output(output_file& output, bool to_disk)
{
    if (!output.begun) {
        if (const output_result begun = begin(output); !begun.is_ok())
            return begun;
    }
    if (to_disk && output.way != output_way::stream) {
        const owned_file& file = output.way == output_way::hidden ? output.hidden.file : output.direct;
        if (const sys_result flushed = flush_to_disk(file); !flushed.is_ok())
            return failed("write", flushed.error);
    }
    // A request that comes while the file gets its name waits for it; one
    // that came before was seen at the last chunk, or is seen by the driver.
    hold_requests();
    const sys_result closed = output.way == output_way::hidden ? name_hidden_file(output.hidden, output.target)
                                                               : close_file(output.direct);
    clear_last_resort();
    release_requests(closed.is_ok());
    if (!closed.is_ok())
        return from(closed, "write");
    output.named = true;
    // The new name, too, on the disk: without it a power cut could still
    // lose the whole file.
    if (to_disk && output.way == output_way::hidden) {
        if (const sys_result flushed = flush_folder_to_disk(folder_of(output.target)); !flushed.is_ok())
            return failed("force to the disk the name of", flushed.error);
    }
    return {};
}

void discard_output(output_file& output)
{
    if (output.named)
        return;   // whole under its name; only forcing the name to the disk failed, which the failure tells
    if (!output.begun) {
        // Before any line: an interrupted run says that it wrote nothing;
        // a failed one, that an earlier tvq.txt stands, when one does.
        const bool worth_a_word = output.way != output_way::stream &&
                                  (interrupted() || output.before.kind == file_kind::regular);
        output.fate = worth_a_word ? output_fate::not_written : output_fate::untold;
        return;
    }
    switch (output.way) {
    case output_way::hidden: {
        const sys_result removed = discard_hidden_file(output.hidden);
        output.fate = removed.is_ok() ? output_fate::not_written : output_fate::partial_left;
        output.fate_error = removed.error;
        if (!removed.is_ok())
            output.partial_left = std::move(output.hidden.partial_name);
        break;
    }
    case output_way::in_place: {
        // The handle is closed only when a failed close ended the run.
        sys_result emptied = output.direct.is_open() ? sys_result{} : open_for_writing(output.target, output.direct);
        if (emptied.is_ok())
            emptied = empty_file(output.direct);
        output.direct = owned_file();
        output.fate = emptied.is_ok() ? output_fate::emptied : output_fate::not_emptied;
        output.fate_error = emptied.error;
        break;
    }
    case output_way::stream:
        output.direct = owned_file();   // its reader has what it took; nothing stays to discard
        break;
    }
    clear_last_resort();
}

void report_fate(const output_file& output)
{
    switch (output.fate) {
    case output_fate::untold:
        return;
    case output_fate::not_written:
        if (output.earlier_replaced)
            log_printf("No %s was written; the one there now is not the earlier one, and is left alone\n", output_name);
        else if (output.before.kind != file_kind::regular)
            log_printf("No %s was written\n", output_name);
        else if (output.earlier_removed)
            log_printf("No %s was written; the earlier one was removed when writing began\n", output_name);
        else
            log_printf("No %s was written; the earlier one is left as it was\n", output_name);
        return;
    case output_fate::partial_left:
        log_printf("Could not remove the incomplete %s: %s\n", output.partial_left.c_str(),
                   std::strerror(output.fate_error));
        return;
    case output_fate::emptied:
        log_printf("Emptied the incomplete %s, which was written in place\n", output_name);
        return;
    case output_fate::not_emptied:
        log_printf("Could not empty the incomplete %s: %s\n", output_name, std::strerror(output.fate_error));
        return;

    }
}
