#include "output_file.h"

#include <cerrno>

#include "disk_room.h"

// tvq.txt is written with the system's own calls, not a stream: the walk
// hands over chunks of about a megabyte of finished lines, line ends
// included, and each goes out in one write with nothing copied or
// translated on the way.
//
// A call the system cut short (a signal that asked nothing of tvq, a job
// stopped and continued, a turn not yet given) is made again, unless a
// request to stop came meanwhile: then the run stops. That is decided
// here, through retry(), and nowhere below.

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

// True when the call made through retry() succeeded; otherwise the state
// says why not.
bool settled(output_file& output, output_step step, const sys_result& result)
{
    if (result.is_ok())
        return true;
    if (result.how == sys_result::failed)
        return fail(output, step, result.error);
    return stop(output);
}

template <typename Call>
bool attempt(output_file& output, output_step step, Call call)
{
    return settled(output, step, retry(call, output.asked_to_stop));
}

// Takes the folder's turn, held while `turn` lives, waiting in slices. A
// file system that has no locks (some network ones) goes without: two
// runs there take their chances.
bool take_turn(output_file& output, folder_lock& turn)
{
    const sys_result taken = retry(
        [&] { return output.system.lock_folder(folder_of(output.target), turn_slice_ms, turn); }, output.asked_to_stop);
    if (taken.how == sys_result::failed && taken.error == ENOLCK)
        return true;
    return settled(output, output_step::taking_turn, taken);
}

// Discards the hidden file of a run that touched nothing else, and says so
// if its partial name stays.
void discard_hidden(output_file& output)
{
    if (const sys_result discarded = output.system.discard_hidden_file(output.hidden); !discarded.is_ok()) {
        output.state.left_name = output.hidden.partial_name;
        output.state.left_error = discarded.error;
    }
    output.resort.reset();
}

// Removes the earlier tvq.txt under the folder's turn, if it is still the
// file that stood there as the run began: one that another run has named
// since, or that is gone, is not this run's to remove. Where it cannot be
// removed, the hidden file goes too, and the run ends with nothing touched.
bool remove_earlier(output_file& output)
{
    folder_lock turn;
    sys_result removed;
    if (take_turn(output, turn)) {
        const file_facts now = output.system.look_at(output.target);
        if (now.kind == file_kind::missing && now.error == 0) {
            output.state.earlier = earlier_output::gone;
            return true;
        }
        if (now.error == 0 && !unchanged(output.before, now)) {
            output.state.earlier = earlier_output::replaced;
            return true;
        }
        removed = now.error != 0 ? sys_failed(now.error)
                                 : retry([&] { return output.system.remove(output.target); }, output.asked_to_stop);
        if (removed.is_ok() || removed.error == ENOENT) {
            output.state.earlier = removed.is_ok() ? earlier_output::removed : earlier_output::gone;
            return true;
        }
        settled(output, output_step::replacing, removed);
    }
    discard_hidden(output);
    output.state.phase = output_phase::looked_at;
    return false;
}

bool begin(output_file& output)
{
    // A run without lines begins here, at its end: a request to stop that
    // came meanwhile stops it before anything is touched.
    if (output.asked_to_stop())
        return stop(output);
    if (output.state.way == output_way::stream) {
        if (!attempt(output, output_step::creating,
                     [&] { return output.system.open_for_writing(output.target, output.stream); }))
            return false;
        output.state.phase = output_phase::writing;
        output.state.made = true;
        return true;
    }
    const auto make = [&] {
        // Held while the partial name (if any) becomes the last resort's,
        // so that no Ctrl-C comes in between.
        const requests_held held;
        const sys_result made = output.system.create_hidden_file(folder_of(output.target), output.hidden);
        if (made.is_ok() && !output.hidden.partial_name.empty())
            output.resort.emplace(output.hidden.partial_name.c_str());
        return made;
    };
    if (!attempt(output, output_step::creating, make))
        return false;
    output.state.phase = output_phase::writing;
    output.state.made = true;
    if (output.before.kind != file_kind::regular || output.keep_earlier_until_named)
        return true;
    return remove_earlier(output);
}

bool begun(const output_file& output)
{
    return output.state.phase != output_phase::looked_at;
}

native_handle handle_of(const output_file& output)
{
    return output.state.way == output_way::hidden ? output.hidden.file.handle : output.stream.handle;
}

}  // namespace

bool open_output(output_file& output, const std::vector<kept_apart>& apart, wide_count bytes, bool space_check)
{
    // As the system sees tvq.txt, through its links: a FIFO or a device
    // (/dev/stdout included) is written through the name as it stands.
    file_system& system = output.system;
    output.target = output_name;
    output.before = system.look_at(output_name);
    if (output.before.kind == file_kind::regular)
        output.state.earlier = earlier_output::kept;
    if (output.before.kind != file_kind::stream) {
        const sys_result followed = retry([&] { return system.follow_links(output_name, output.target); },
                                          output.asked_to_stop);
        if (followed.how == sys_result::failed && followed.error == link_changed_error)
            return fail(output, output_step::link_changed, 0);
        if (!settled(output, output_step::creating, followed))
            return false;
        // Through a link, the file it leads to is another's too: it stays
        // as it is until the new one is whole.
        if (output.target != output_name) {
            output.before = system.look_at(output.target);
            output.state.earlier =
                output.before.kind == file_kind::regular ? earlier_output::kept : earlier_output::none;
            output.keep_earlier_until_named = true;
        }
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
        // tvq 3 2 > tvq.txt, tvq.log a link to it, a part the join reads:
        // the lines would take their place. Left as it is.
        for (const kept_apart& other : apart) {
            if (same_file(output.before.identity, other.identity)) {
                output.state.cause.how = output_cause::kind::shared;
                output.state.cause.about = other.name;
                return false;
            }
        }
        break;
    }
    // The folder's turn, tried once now: a folder that cannot be locked
    // (one this user may write but not read) is refused before a line is
    // made, not after.
    folder_lock tried;
    if (!take_turn(output, tried))
        return false;
    tried = folder_lock();
    return !space_check || check_room(output, bytes);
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

const output_state& finish_output(output_file& output, bool to_disk)
{
    if (!begun(output) && !begin(output))
        return output.state;
    const bool hidden = output.state.way == output_way::hidden;
    if (to_disk && hidden &&
        !attempt(output, output_step::writing, [&] { return output.system.flush_to_disk(output.hidden.file); }))
        return output.state;
    // The turn is waited for before requests are held: a run stopped while
    // it waits for another run's turn discards its file.
    folder_lock turn;
    if (hidden && !take_turn(output, turn))
        return output.state;
    // A request that comes while the file gets its name waits for it; one
    // that came before was seen at the last chunk, or is seen by the driver.
    sys_result named;
    {
        requests_held held;
        named = hidden ? output.system.name_hidden_file(output.hidden, output.target)
                       : output.system.close(output.stream);
        output.resort.reset();
        held.work_done = named.is_ok();
    }
    turn = folder_lock();
    if (!named.is_ok()) {
        fail(output, output_step::writing, named.how == sys_result::failed ? named.error : EINTR);
        return output.state;
    }
    output.state.phase = output_phase::named;
    // The new name, too, on the disk: without it a power cut could still
    // lose the whole file. The work is whole from here on, and a request
    // to stop no longer cuts it short.
    if (to_disk && hidden) {
        const sys_result flushed =
            retry([&] { return output.system.flush_folder_to_disk(folder_of(output.target)); }, output.asked_to_stop,
                  false);
        if (!flushed.is_ok())
            fail(output, output_step::forcing_name, flushed.error);
    }
    return output.state;
}

const output_state& discard_output(output_file& output)
{
    output_state& state = output.state;
    if (state.phase == output_phase::named || state.phase == output_phase::discarded)
        return state;   // whole under its name; only forcing the name to the disk failed, which the cause tells
    if (begun(output)) {
        if (state.way == output_way::hidden)
            discard_hidden(output);
        output.stream = owned_file();   // a reader has what it took; nothing stays to discard
    }
    // The earlier tvq.txt, said to be kept: what stands there now, as far
    // as this run can tell. A look that fails tells nothing.
    if (state.earlier == earlier_output::kept) {
        const file_facts now = output.system.look_at(output.target);
        if (now.kind == file_kind::missing && now.error == 0)
            state.earlier = earlier_output::gone;
        else if (now.error == 0 && !unchanged(output.before, now))
            state.earlier = earlier_output::replaced;
    }
    state.phase = output_phase::discarded;
    return state;
}
