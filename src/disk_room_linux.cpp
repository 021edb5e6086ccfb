// Room on the disk, as Linux tells it: the free blocks of a file system,
// and what removing the earlier tvq.txt gives back. (disk_room.cpp weighs
// them.)

#include <dirent.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <vector>

#include "system_posix.h"

namespace {

bool is_number(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// The bytes of the open file's blocks that no other file shares, read from
// its extent map (FIEMAP): on a file system that shares blocks between
// copies (XFS, btrfs), removing one copy frees only what is its own. Where
// the file system keeps no such map (tmpfs), all its blocks.
std::uint64_t unshared_bytes(int file, std::uint64_t all)
{
    constexpr unsigned batch = 128;
    std::vector<unsigned char> buffer(sizeof(fiemap) + batch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::uint64_t shared = 0;
    std::uint64_t start = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        if (ioctl(file, FS_IOC_FIEMAP, map) != 0)
            return all;
        if (map->fm_mapped_extents == 0)
            break;
        const fiemap_extent* last = nullptr;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            last = &map->fm_extents[i];
            if ((last->fe_flags & FIEMAP_EXTENT_SHARED) != 0)
                shared += last->fe_length;
        }
        if ((last->fe_flags & FIEMAP_EXTENT_LAST) != 0)
            break;
        start = last->fe_logical + last->fe_length;
    }
    return shared >= all ? 0 : all - shared;
}

// Whether any other process has `identity` open, read from /proc: each
// process's descriptors, as far as this user may see them. Where some
// cannot be seen and none seen has it, nobody can tell.
bool held_by_another_process(const file_identity& identity, bool& unknown)
{
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        unknown = true;
        return false;
    }
    const std::string self = std::to_string(getpid());
    bool held = false;
    while (const dirent* process = readdir(processes)) {
        if (!is_number(process->d_name) || self == process->d_name)
            continue;
        const std::string folder = std::string("/proc/") + process->d_name + "/fd";
        DIR* descriptors = opendir(folder.c_str());
        if (descriptors == nullptr) {
            unknown = unknown || errno != ENOENT;   // gone meanwhile is no secret
            continue;
        }
        while (const dirent* entry = readdir(descriptors)) {
            struct stat status{};
            if (is_number(entry->d_name) && stat((folder + "/" + entry->d_name).c_str(), &status) == 0 &&
                same_file(identity, identity_from(status)))
                held = true;
        }
        closedir(descriptors);
        if (held)
            break;
    }
    closedir(processes);
    return held;
}

}  // namespace

std::optional<disk_room> os_file_system::room_on_disk(const std::string& folder)
{
    struct statvfs status{};
    if (again_if_cut_short([&] { return statvfs(folder.c_str(), &status); }) != 0 || status.f_blocks == 0)
        return std::nullopt;
    const auto blocks = static_cast<std::uint64_t>(status.f_bavail);
    const auto block_size = static_cast<std::uint64_t>(status.f_frsize);
    disk_room room{UINT64_MAX, block_size};
    if (block_size == 0 || blocks <= UINT64_MAX / block_size)
        room.free = blocks * block_size;
    return room;
}

blocks_back os_file_system::blocks_given_back(const std::string& path, const file_facts& seen)
{
    blocks_back back;
    const int file = open_to_read(path);
    struct stat status{};
    if (file < 0 || again_if_cut_short([&] { return fstat(file, &status); }) != 0 ||
        !same_file(seen.identity, identity_from(status))) {
        back.unknown = true;
        if (file >= 0)
            ::close(file);
        return back;
    }
    back.bytes = unshared_bytes(file, static_cast<std::uint64_t>(status.st_blocks) * 512);
    // A write lease is granted only while no other descriptor anywhere has
    // the file open (nor a mapping of it); taken and given back at once.
    // Where leases are not to be had (not the file's owner, a file system
    // without them), the processes' descriptors are looked at.
    if (fcntl(file, F_SETLEASE, F_WRLCK) == 0)
        fcntl(file, F_SETLEASE, F_UNLCK);
    else if (errno == EAGAIN || errno == EBUSY)
        back.held_open = true;
    else
        back.held_open = held_by_another_process(seen.identity, back.unknown);
    ::close(file);
    return back;
}
