// The folder's turn at the name tvq.txt, as flock(2) keeps it on the
// folder itself: the system drops it with the descriptor, so no turn
// outlives its run.

#include <sys/file.h>

#include <ctime>

#include "system_posix.h"

sys_result os_file_system::lock_folder(const std::string& folder, int milliseconds, folder_lock& lock)
{
    const int opened = off_the_standard_streams(
        again_if_cut_short([&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (opened < 0)
        return sys_failed(errno);
    // Tried at once, then every millisecond: a turn is held for
    // microseconds, and a signal is seen at the next try.
    for (int waited = 0;; ++waited) {
        if (flock(opened, LOCK_EX | LOCK_NB) == 0) {
            lock = folder_lock(opened, this);
            return {};
        }
        const int error = errno;
        if (error != EWOULDBLOCK || waited >= milliseconds) {
            ::close(opened);
            if (error == EWOULDBLOCK || error == EINTR)
                return sys_cut_short();
            // Some network and FUSE file systems have no locks at all.
            return sys_failed(error == EOPNOTSUPP || error == EINVAL ? ENOLCK : error);
        }
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void os_file_system::unlock_folder(native_handle lock)
{
    ::close(descriptor(lock));
}
