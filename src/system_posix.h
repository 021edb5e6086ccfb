// What the POSIX units of the system layer share: the error convention
// turned from errno, and the few ways every one of them opens and looks.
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
