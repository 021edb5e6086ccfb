// The locks two runs in one folder share, as flock(2) keeps them: the
// system drops each with its descriptor, so no lock outlives its run.

#include <sys/file.h>

#include "run_locks.h"
#include "system_posix.h"

bool written_in_place_elsewhere(const std::string& path)
{
    // A run writing in place holds an exclusive flock on the file; a
    // shared one is refused while it does. A file this user cannot open
    // cannot be told of: it is taken for free, as before there were
    // locks.
    const int file = open_to_read(path);
    if (file < 0)
        return false;
    const bool held = again_if_cut_short([&] { return flock(file, LOCK_SH | LOCK_NB); }) != 0 &&
                      errno == EWOULDBLOCK;
    ::close(file);
    return held;
}

sys_result lock_folder(const std::string& folder, owned_file& lock)
{
    owned_file opened(off_the_standard_streams(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!opened.is_open())
        return from_errno();
    if (flock(descriptor(opened.handle), LOCK_EX) != 0)
        return from_errno();
    lock = std::move(opened);
    return {};
}

sys_result lock_file(const owned_file& file)
{
    if (flock(descriptor(file.handle), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? sys_failed(EWOULDBLOCK) : from_errno();
    return {};
}
