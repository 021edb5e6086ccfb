// What the POSIX units of the system layer share: the error convention
// turned from errno, the few ways every one of them opens and looks, and
// the file_system they make up: its file operations in system_linux.cpp,
// the room on the disk in disk_room_linux.cpp, the folder's turn in
// folder_lock_posix.cpp.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "system.h"

inline int descriptor(native_handle handle)
{
    return static_cast<int>(handle);
}

// A failed call's result: cut short by a signal, or failed for its reason.
inline sys_result from_errno()
{
    const int error = errno;
    if (error == EINTR)
        return sys_cut_short();
    return sys_failed(error != 0 ? error : EIO);
}

// Makes a call that waits for nobody (a look at a name, a removal, a
// rename, a link, a descriptor's copy) again when a signal cut it short
// (EINTR): on a network or FUSE file system even those can be, and they
// end soon either way, so a request to stop is seen where the run next
// looks. A call that may wait for another program (the open of a FIFO, a
// write to a pipe, a lock) says `cut_short` instead, for the run to decide.
template <typename Call>
auto again_if_cut_short(Call call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

// A descriptor tvq opens never stands at 0, 1 or 2: when one of those came
// closed, a file opened later would take its place, and the console text
// would land in tvq.txt or tvq.log. Moved up, it leaves them closed, and a
// write to a closed standard output fails as it should.
inline int off_the_standard_streams(int opened)
{
    if (opened < 0 || opened > 2)
        return opened;
    const int moved = again_if_cut_short([&] { return fcntl(opened, F_DUPFD_CLOEXEC, 3); });
    const int error = errno;
    close(opened);
    errno = error;
    return moved;
}

// Opens `path` to read it or look at it: never waiting (a FIFO put in a
// file's place is no reason to), again when a signal cuts the open short,
// and off the standard streams.
inline int open_to_read(const std::string& path)
{
    return off_the_standard_streams(
        again_if_cut_short([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
}

inline file_identity identity_from(const struct stat& status)
{
    return {true, static_cast<std::uint64_t>(status.st_dev), 0, static_cast<std::uint64_t>(status.st_ino)};
}

struct posix_file_system final : file_system {
    sys_result follow_links(const std::string& path, std::string& target) override;
    file_facts look_at(const std::string& path) override;
    std::optional<disk_room> room_on_disk(const std::string& folder) override;
    blocks_back blocks_given_back(const std::string& path, const file_facts& seen) override;
    sys_result remove(const std::string& path) override;
    sys_result lock_folder(const std::string& folder, int milliseconds, folder_lock& lock) override;
    void unlock_folder(native_handle lock) override;
    sys_result open_for_writing(const std::string& path, owned_file& file) override;
    sys_result open_for_reading(const std::string& path, owned_file& file) override;
    sys_result read(native_handle handle, char* buffer, std::size_t size, std::size_t& got) override;
    sys_result write(native_handle handle, std::string_view bytes, std::size_t& taken) override;
    sys_result flush_to_disk(const owned_file& file) override;
    sys_result flush_folder_to_disk(const std::string& folder) override;
    sys_result close(owned_file& file) override;
    void release(native_handle handle) override;
    sys_result create_hidden_file(const std::string& folder, hidden_file& hidden) override;
    sys_result name_hidden_file(hidden_file& hidden, const std::string& target) override;
    sys_result discard_hidden_file(hidden_file& hidden) override;
};
