// Standard streams, tvq.log and the terminal on Linux and other POSIX
// systems.

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include "console.h"
#include "system_posix.h"

native_handle standard_handle(int which)
{
    return which;
}

file_identity identity_of(native_handle handle)
{
    struct stat status{};
    if (handle == -1 || again_if_cut_short([&] { return fstat(descriptor(handle), &status); }) != 0 ||
        !S_ISREG(status.st_mode))
        return {};
    return identity_from(status);
}

sys_result write_text(native_handle handle, std::string_view text, std::size_t& taken)
{
    return real_file_system().write(handle, text, taken);
}

bool ready_for_writing(native_handle handle, int milliseconds)
{
    pollfd waiting{descriptor(handle), POLLOUT, 0};
    return poll(&waiting, 1, milliseconds) > 0;
}

sys_result open_log_file(owned_file& file)
{
    // Not blocking: a FIFO named tvq.log that nobody reads is a log that
    // cannot be opened, not a run that waits before its banner. Created
    // only where no name stands: a link that leads nowhere is left so.
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    const auto open_named = [](int how) {
        return off_the_standard_streams(again_if_cut_short([&] { return open("tvq.log", how, 0666); }));
    };
    int opened = open_named(flags);
    if (opened < 0 && errno == ENOENT)
        opened = open_named(flags | O_CREAT | O_EXCL);
    if (opened < 0 && errno == EEXIST)   // another run made it meanwhile, or a link that leads nowhere
        opened = open_named(flags);
    if (opened < 0)
        return sys_failed(errno);
    owned_file log(opened);
    // Blocking again, or a FIFO whose reader is slow would drop messages.
    const int mode = again_if_cut_short([&] { return fcntl(opened, F_GETFL); });
    if (mode == -1 || again_if_cut_short([&] { return fcntl(opened, F_SETFL, mode & ~O_NONBLOCK); }) == -1)
        return sys_failed(errno);
    file = std::move(log);
    return {};
}

sys_result claim_log_file(const owned_file& log, owned_file& hold, bool alone)
{
    // flock: a claim of the open file, which a copy of the descriptor keeps
    // after tvq.log itself is given up.
    owned_file held(again_if_cut_short([&] { return fcntl(descriptor(log.handle), F_DUPFD_CLOEXEC, 3); }));
    if (!held.is_open())
        return sys_failed(errno);
    if (again_if_cut_short([&] { return flock(descriptor(held.handle), (alone ? LOCK_EX : LOCK_SH) | LOCK_NB); }) != 0) {
        // Some network and FUSE file systems have no locks at all.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
            return {};
        return sys_failed(errno);
    }
    hold = std::move(held);
    return {};
}

sys_result empty_log_file(const owned_file& file)
{
    if (again_if_cut_short([&] { return ftruncate(descriptor(file.handle), 0); }) != 0)
        return sys_failed(errno);
    return {};
}

sys_result close_log_file(owned_file& file)
{
    return real_file_system().close(file);
}

bool standard_error_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

int terminal_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
