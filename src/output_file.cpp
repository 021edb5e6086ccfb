#include "output_file.h"

#include <cerrno>

// tvq.txt is written with the system's own calls, not a stream: the walk
// hands over chunks of about a megabyte of finished lines, line ends
// included, and each goes out in one write with nothing copied or
// translated on the way.
//
// A call the system cut short (a signal that asked nothing of tvq, a job
// stopped and continued) is made again, unless a request to stop cut it
// short: then the run stops. That is decided here, by asking the run, and
// nowhere below.

namespace {

bool fail(output_file& output, output_step step, int error)
{
    output.state.cause.how = output_cause::kind::failed;
    output.state.cause.step = step;
    output.state.cause.error = error;
    return false;
}

bool stop(output_file& output)
{
    output.state.cause.how = output_cause::kind::stopped;
    return false;
}

// Makes a call until it is not cut short, or a request to stop cuts it
// short; true when it succeeded.
template <typename Call>
bool settle(output_file& output, output_step step, Call call)
{
    for (;;) {
        const sys_result result = call();
        if (result.is_ok())
            return true;
        if (result.how == sys_result::failed)
            return fail(output, step, result.error);
        if (output.asked_to_stop())
            return stop(output);
    }
}

// Takes the folder's lock, held while `lock` is open. A file system that
// has no locks (some network ones) goes without: two runs there take their
// chances, as they did before there were locks. A wait that something cut
// short is waited again, unless a request to stop cut it short and the
// run may still stop.
bool take_turn(output_file& output, owned_file& lock, bool may_stop)
{
    for (;;) {
        const sys_result taken = output.system.lock_folder(folder_of(output.target), lock);
        if (taken.how != sys_result::cut_short)
            return true;
        if (may_stop && output.asked_to_stop())
            return stop(output);
    }
}

// Opens tvq.txt as it stands, for the in-place and stream ways. A file
// written in place is locked against another run, emptied, and stays the
// last resort's to empty should tvq be ended at once.
bool open_directly(output_file& output)
{
    if (!settle(output, output_step::creating,
                [&] { return output.system.open_for_writing(output.target, output.direct); }))
        return false;
    if (output.state.way != output_way::in_place) {
        output.state.phase = output_phase::writing;
        output.state.made = true;
        return true;
    }
    if (const sys_result locked = output.system.lock_file(output.direct);
        !locked.is_ok() && locked.error == EWOULDBLOCK) {
        output.direct = owned_file();
        output.state.cause.how = output_cause::kind::in_use;
        return false;
    }
    if (!settle(output, output_step::writing, [&] { return output.system.empty(output.direct); }))
        return false;
    output.resort.emplace(nullptr, output.direct.handle);
    output.state.phase = output_phase::writing;
    output.state.made = true;
    return true;
}

bool may_write_in_place(const output_file& output, int refused)
{
    return output.before.kind == file_kind::regular && (refused == EACCES || refused == EPERM || refused == EROFS);
}

// Makes the hidden file, then removes the earlier tvq.txt, under the
// folder's lock. Where no hidden file can be made, or the earlier tvq.txt
// cannot be removed to make way for it (another user's file in a folder
// with the sticky bit, such as /tmp), but tvq.txt itself may be written,
// it is written in place.
bool make_hidden(output_file& output)
{
    sys_result made;
    for (;;) {
        {
            // Held while the partial name (if any) becomes the last
            // resort's, so that no Ctrl-C comes in between.
            const requests_held held;
            made = output.system.create_hidden_file(folder_of(output.target), output.hidden);
            if (made.is_ok() && !output.hidden.partial_name.empty())
                output.resort.emplace(output.hidden.partial_name.c_str(), -1);
        }
        if (made.how != sys_result::cut_short)
            break;
        if (output.asked_to_stop())
            return stop(output);
    }
    if (!made.is_ok()) {
        if (!may_write_in_place(output, made.error))
            return fail(output, output_step::creating, made.error);
        output.state.way = output_way::in_place;
        return open_directly(output);
    }
    output.state.phase = output_phase::writing;
    output.state.made = true;
    if (output.before.kind != file_kind::regular)
        return true;
    // Only the file that stood there as the run began: one that another
    // run has named since, or that is gone, is not this run's to remove.
    // The name is never touched again until it is given.
    owned_file turn;
    if (!take_turn(output, turn, true))
        return false;
    // Another run writing it in place: not this run's to take away.
    if (output.system.written_in_place_elsewhere(output.target)) {
        turn = owned_file();
        output.system.discard_hidden_file(output.hidden);
        output.resort.reset();
        output.state.phase = output_phase::looked_at;
        output.state.cause.how = output_cause::kind::in_use;
        return false;
    }
    removal what = removal::gone;
    sys_result removed;
    do
        removed = output.system.remove_if_unchanged(output.target, output.before, what);
    while (removed.how == sys_result::cut_short && !output.asked_to_stop());
    turn = owned_file();
    if (removed.is_ok()) {
        output.state.earlier = what == removal::removed ? earlier_output::removed
                               : what == removal::gone  ? earlier_output::gone
                                                        : earlier_output::replaced;
        return true;
    }
    // A partial name that cannot be removed either stays, and is told of.
    if (const sys_result discarded = output.system.discard_hidden_file(output.hidden); !discarded.is_ok()) {
        output.state.left = leftover::partial_name;
        output.state.left_error = discarded.error;
        output.state.left_name = output.hidden.partial_name;
    }
    output.resort.reset();
    output.state.phase = output_phase::looked_at;
    if (removed.how == sys_result::cut_short)
        return stop(output);
    if (!may_write_in_place(output, removed.error))
        return fail(output, output_step::replacing, removed.error);
    output.state.way = output_way::in_place;
    return open_directly(output);
}

bool begin(output_file& output)
{
    if (output.asked_to_stop())
        return stop(output);
    if (output.state.way == output_way::hidden)
        return make_hidden(output);
    return open_directly(output);
}

native_handle handle_of(const output_file& output)
{
    return output.state.way == output_way::hidden ? output.hidden.file.handle : output.direct.handle;
}

bool begun(const output_file& output)
{
    return output.state.phase != output_phase::looked_at;
}

}  // namespace

bool prepare_output(output_file& output, const message_files& messages)
{
    // As the system sees tvq.txt, through its links: a FIFO or a device
    // (/dev/stdout included) is written through the name as it stands.
    file_system& system = output.system;
    output.target = output_name;
    output.before = system.look_at(output_name);
    if (output.before.kind == file_kind::regular)
        output.state.earlier = earlier_output::kept;
    if (output.before.kind == file_kind::stream) {
        output.state.way = output_way::stream;
        return true;
    }
    if (!settle(output, output_step::creating, [&] { return system.follow_links(output_name, output.target); }))
        return false;
    if (output.target != output_name) {
        output.before = system.look_at(output.target);
        output.state.earlier = output.before.kind == file_kind::regular ? earlier_output::kept : earlier_output::none;
    }
    switch (output.before.kind) {
    case file_kind::missing:
        if (output.before.error != 0)
            return fail(output, output_step::creating, output.before.error);
        break;
    case file_kind::directory:
        return fail(output, output_step::creating, EISDIR);
    case file_kind::stream:
        output.state.way = output_way::stream;
        return true;
    case file_kind::regular:
        // A rename would replace even a file that could not be opened for
        // writing; the run refuses what a plain write would refuse.
        if (output.before.write_error != 0)
            return fail(output, output_step::creating, output.before.write_error);
        // tvq 3 2 > tvq.txt, or tvq.log a link to it: the lines would take
        // the messages' place, or mix with them. Left as it is.
        for (const auto& [file, name] : {std::pair{messages.standard_output, "standard output"},
                                         std::pair{messages.standard_error, "standard error"},
                                         std::pair{messages.log, "tvq.log"}}) {
            if (same_file(output.before.identity, file)) {
                output.state.cause.how = output_cause::kind::shared;
                output.state.cause.shared_with = name;
                return false;
            }
        }
        if (output.before.link)
            output.state.way = output_way::in_place;
        break;
    }
    return true;
}

bool write_output(output_file& output, std::string_view lines)
{
    // Looked at once a chunk, about a megabyte: nothing next to the work of
    // making the chunk, and a fraction of a second at most.
    if (output.asked_to_stop())
        return stop(output);
    if (!begun(output) && !begin(output))
        return false;
    const native_handle handle = handle_of(output);
    while (!lines.empty()) {
        std::size_t taken = 0;
        const sys_result written = output.system.write(handle, lines, taken);
        lines.remove_prefix(taken);
        output.state.bytes_written += taken;
        if (written.how == sys_result::failed)
            return fail(output, output_step::writing, written.error);
        // A pipe that took part and waits for the rest, or a write a signal
        // cut short: a request to stop gives the rest up.
        if (!lines.empty() && output.asked_to_stop())
            return stop(output);
    }
    return true;
}

bool copy_into_output(output_file& output, native_handle from, std::uint64_t bytes, const std::string& name)
{
    if (output.asked_to_stop())
        return stop(output);
    if (!begun(output) && !begin(output))
        return false;
    const native_handle to = handle_of(output);
    while (bytes > 0) {
        std::uint64_t copied = 0;
        const sys_result result = output.system.copy(from, to, bytes, copied);
        bytes -= copied;
        output.state.bytes_written += copied;
        if (result.how == sys_result::failed) {
            // Which side failed is not told apart by the call; a write to
            // tvq.txt's disk is by far the likelier.
            return fail(output, output_step::writing, result.error);
        }
        if (result.is_ok() && copied == 0) {
            // The part ended early: it was cut short since it was looked at.
            output.state.cause.about = name;
            return fail(output, output_step::part_cut, 0);
        }
        if (output.asked_to_stop())
            return stop(output);
    }
    return true;
}

const output_state& finish_output(output_file& output, bool to_disk)
{
    if (!begun(output) && !begin(output))
        return output.state;
    if (to_disk && output.state.way != output_way::stream) {
        const owned_file& file = output.state.way == output_way::hidden ? output.hidden.file : output.direct;
        if (!settle(output, output_step::writing, [&] { return output.system.flush_to_disk(file); }))
            return output.state;
    }
    // A request that comes while the file gets its name waits for it; one
    // that came before was seen at the last chunk, or is seen by the driver.
    output.state.phase = output_phase::naming;
    sys_result named;
    bool in_use = false;
    {
        requests_held held;
        if (output.state.way == output_way::hidden) {
            owned_file turn;
            take_turn(output, turn, false);   // requests are held back here
            // Another run began writing tvq.txt in place meanwhile and will
            // finish after this one: its output is the one to stand.
            if (output.system.written_in_place_elsewhere(output.target))
                in_use = true;
            else
                named = output.system.name_hidden_file(output.hidden, output.target);
        } else {
            named = output.system.close(output.direct);
        }
        output.resort.reset();
        held.work_done = named.is_ok() && !in_use;
    }
    if (in_use) {
        output.state.cause.how = output_cause::kind::in_use;
        return output.state;
    }
    if (!named.is_ok()) {
        fail(output, output_step::writing, named.how == sys_result::failed ? named.error : EINTR);
        return output.state;
    }
    output.state.phase = output_phase::named;
    // The new name, too, on the disk: without it a power cut could still
    // lose the whole file.
    // The work is whole from here on, and a request to stop no longer cuts
    // it short: a call cut short is made again.
    if (to_disk && output.state.way == output_way::hidden) {
        sys_result flushed;
        do
            flushed = output.system.flush_folder_to_disk(folder_of(output.target));
        while (flushed.how == sys_result::cut_short);
        if (!flushed.is_ok())
            fail(output, output_step::forcing_name, flushed.error);
    }
    return output.state;
}

const output_state& discard_output(output_file& output)
{
    output_state& state = output.state;
    switch (state.phase) {
    case output_phase::named:
    case output_phase::discarded:
        return state;   // whole under its name; only forcing the name to the disk failed, which the cause tells
    case output_phase::looked_at: {
        // Nothing touched: what stands there now, as far as this run can
        // tell, for a true word about it.
        if (state.earlier == earlier_output::kept) {
            // A look that fails tells nothing: the file stays as this run
            // left it.
            const file_facts now = output.system.look_at(output.target);
            if (now.kind == file_kind::missing && now.error != 0)
                state.earlier = earlier_output::kept;
            else if (now.kind == file_kind::missing)
                state.earlier = earlier_output::gone;
            else if (!unchanged(output.before, now))
                state.earlier = earlier_output::replaced;
        }
        state.phase = output_phase::discarded;
        return state;
    }
    case output_phase::writing:
    case output_phase::naming:
        break;
    }
    switch (state.way) {
    case output_way::hidden: {
        const sys_result removed = output.system.discard_hidden_file(output.hidden);
        if (!removed.is_ok()) {
            state.left = leftover::partial_name;
            state.left_error = removed.error;
            state.left_name = std::move(output.hidden.partial_name);
        }
        break;
    }
    case output_way::in_place: {
        // The handle is closed only when a failed close ended the run. The
        // stop is decided already: a call cut short is made again.
        sys_result emptied;
        if (!output.direct.is_open()) {
            do
                emptied = output.system.open_for_writing(output.target, output.direct);
            while (emptied.how == sys_result::cut_short);
        }
        if (emptied.is_ok()) {
            do
                emptied = output.system.empty(output.direct);
            while (emptied.how == sys_result::cut_short);
        }
        output.direct = owned_file();
        state.left = emptied.is_ok() ? leftover::emptied : leftover::not_emptied;
        state.left_error = emptied.error;
        break;
    }
    case output_way::stream:
        output.direct = owned_file();   // its reader has what it took; nothing stays to discard
        break;
    }
    output.resort.reset();
    state.phase = output_phase::discarded;
    return state;
}
