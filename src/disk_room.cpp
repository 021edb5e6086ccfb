#include "disk_room.h"

namespace {

// What the file system may need beside the bytes themselves, so that an
// output that passes the check does not fail at its end for want of a few
// blocks: the last block's unused part; an index of the blocks at four
// bytes a block, what a file system of indirect blocks takes (one of
// extents takes far less); and a few blocks for the file's record and the
// folder's new entry. An upper bound: on a file system of 4 KiB blocks a
// tenth of a percent, of 1 KiB blocks under half of one.
std::uint64_t allowance_for(wide_count bytes, std::uint64_t block)
{
    if (block < 512)
        block = 512;
    if (bytes > wide_count_max - 8 * wide_count{block})
        return UINT64_MAX;
    const wide_count blocks = bytes / block + (bytes % block != 0 ? 1 : 0);
    const wide_count index = (blocks * 4 + block - 1) / block * block;
    const wide_count total = (blocks * block - bytes) + index + 4 * wide_count{block};
    return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

}  // namespace

bool check_room(output_file& output, wide_count bytes)
{
    if (output.state.way == output_way::stream)
        return true;
    const std::optional<disk_room> room = output.system.room_on_disk(folder_of(output.target));
    if (!room)
        return true;
    const std::uint64_t allowance = allowance_for(bytes, room->block);
    const wide_count need = bytes > wide_count_max - allowance ? wide_count_max : bytes + allowance;
    // The earlier file's blocks come back when it goes, as the writing
    // begins: only if no other name keeps it and no other program holds it
    // open (a pager, tail -f), and only the blocks it shares with no other
    // file. A join keeps it until its own file is whole.
    wide_count freed = 0;
    uncounted earlier = uncounted::no;
    if (output.before.kind == file_kind::regular && output.before.blocks > 0 && need > room->free &&
        !output.keep_earlier_until_named) {
        const blocks_back back = output.system.blocks_given_back(output.target, output.before);
        if (output.before.other_names)
            earlier = uncounted::other_names;
        else if (back.held_open)
            earlier = uncounted::held_open;
        else if (back.unknown)
            earlier = uncounted::unknown;
        else
            freed = back.bytes;
        if (earlier == uncounted::no && back.bytes < output.before.blocks)
            earlier = uncounted::shared;
    }
    if (need != wide_count_max && need <= room->free + freed)
        return true;
    output_cause& cause = output.state.cause;
    cause.how = output_cause::kind::no_room;
    cause.need = bytes;
    cause.allowance = allowance;
    cause.room = room->free + freed;
    cause.earlier = earlier;
    return false;
}
