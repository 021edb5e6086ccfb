// The system interface on Linux and other POSIX systems.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <vector>

#include "interruption.h"
#include "system.h"

namespace {

int descriptor(native_handle handle)
{
    return static_cast<int>(handle);
}

sys_result stopped()
{
    return {sys_result::stopped, 0};
}

// A call that failed: cut short by a signal (EINTR), it is tried again,
// unless the signal asked the run to stop: the call was waiting (a full
// pipe, a FIFO with no reader, a terminal), and gives up. Any other
// failure is one, with its reason, whether or not a stop was asked for: a
// terminal that hung up fails a write as it did before.
struct failure {
    bool retry;
    sys_result result;
};

failure after_failure()
{
    const int error = errno;
    if (error == EINTR)
        return {!interrupted(), interrupted() ? stopped() : sys_result{}};
    return {false, sys_failed(error != 0 ? error : EIO)};
}

// A descriptor tvq opens never stands at 0, 1 or 2: when one of those came
// closed, a file opened later would take its place, and the console text
// would land in tvq.txt or tvq.log. Moved up, it leaves them closed, and a
// write to a closed standard output fails as it should.
int off_the_standard_streams(int opened)
{
    if (opened < 0 || opened > 2)
        return opened;
    const int moved = fcntl(opened, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    close(opened);
    errno = error;
    return moved;
}

bool ready_for_writing(int file)
{
    pollfd waiting{file, POLLOUT, 0};
    return poll(&waiting, 1, 1000) > 0;
}

file_identity identity_from(const struct stat& status)
{
    return {true, static_cast<std::uint64_t>(status.st_dev), 0, static_cast<std::uint64_t>(status.st_ino)};
}

std::uint64_t changed_at(const struct stat& status)
{
    return static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(status.st_ctim.tv_nsec);
}

std::string in_folder(const std::string& folder, const std::string& name)
{
    return folder == "." ? name : folder + "/" + name;
}

// A name nobody else picks: the process id and the clock, with a counter
// for names asked in the same tick. Taken only with O_EXCL or link(),
// which fail rather than reuse one.
std::string partial_name(const std::string& folder)
{
    static unsigned counter = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char name[80];
    std::snprintf(name, sizeof name, ".tvq-%ld-%llx-%u.partial", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(now), counter++);
    return in_folder(folder, name);
}

}  // namespace

owned_file& owned_file::operator=(owned_file&& other) noexcept
{
    if (this != &other) {
        if (handle != -1)
            close(descriptor(handle));
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

owned_file::~owned_file()
{
    if (handle != -1)
        close(descriptor(handle));
}

sys_result follow_links(const std::string& path, std::string& target)
{
    std::string current = path;
    // As many links as the system itself follows; a loop ends here, and
    // the kernel's own look below reports it.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status{};
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t length = readlink(current.c_str(), link.data(), link.size() - 1);
        if (length < 0)
            break;
        const std::string next(link.data(), static_cast<std::size_t>(length));
        current = next.starts_with('/') ? next : in_folder(folder_of(current), next);
    }
    // Then the kernel follows the links itself, so that what it refuses to
    // follow (fs.protected_symlinks) is refused here too, and it must land
    // where the reading above did: a link put in place or changed
    // meanwhile, or one whose text is no path (/proc/self/fd/N on a removed
    // file), is refused rather than followed.
    struct stat reached{};
    const int followed = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (followed < 0 && errno != ENOENT)
        return sys_failed(errno);
    const bool found = followed >= 0 && fstat(followed, &reached) == 0;
    if (followed >= 0)
        close(followed);
    struct stat resolved{};
    const bool exists = stat(current.c_str(), &resolved) == 0;
    if (found != exists || (found && !same_file(identity_from(reached), identity_from(resolved))))
        return sys_failed(EAGAIN);
    target = current;
    return {};
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

file_facts look_at(const std::string& path)
{
    file_facts facts;
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            facts.error = errno;
        return facts;
    }
    if (S_ISREG(status.st_mode)) {
        facts.kind = file_kind::regular;
        // With the effective ids, as open() decides: root may write a
        // read-only file, and so may tvq then; a read-only file system is
        // told as one.
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            facts.write_error = errno;
        facts.freed = status.st_nlink == 1 ? static_cast<std::uint64_t>(status.st_blocks) * 512 : 0;
        facts.identity = identity_from(status);
        facts.size = static_cast<std::uint64_t>(status.st_size);
        facts.changed = changed_at(status);
    } else if (S_ISDIR(status.st_mode)) {
        facts.kind = file_kind::directory;
    } else {
        facts.kind = file_kind::stream;
    }
    return facts;
}

std::optional<std::uint64_t> free_space(const std::string& folder)
{
    struct statvfs status{};
    // A file system of no size (ramfs, some FUSE ones) does not say.
    if (statvfs(folder.c_str(), &status) != 0 || status.f_blocks == 0)
        return std::nullopt;
    const auto blocks = static_cast<std::uint64_t>(status.f_bavail);
    const auto block_size = static_cast<std::uint64_t>(status.f_frsize);
    if (block_size != 0 && blocks > UINT64_MAX / block_size)
        return UINT64_MAX;
    return blocks * block_size;
}

sys_result remove_file_if_unchanged(const std::string& path, const file_facts& seen, removal& what)
{
    struct stat status{};
    what = removal::gone;
    if (stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? sys_result{} : sys_failed(errno);
    // An inode number freed by the earlier file's removal is soon given to
    // another: the time of the last change tells them apart.
    what = removal::another;
    if (!same_file(seen.identity, identity_from(status)) || changed_at(status) != seen.changed ||
        static_cast<std::uint64_t>(status.st_size) != seen.size)
        return {};
    if (unlink(path.c_str()) != 0)
        return sys_failed(errno);
    what = removal::removed;
    return {};
}

sys_result open_for_writing(const std::string& path, owned_file& file)
{
    for (;;) {
        const int opened = off_the_standard_streams(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (opened >= 0) {
            file = owned_file(opened);
            return {};
        }
        if (const failure f = after_failure(); !f.retry)
            return f.result;
    }
}

sys_result write_all(native_handle handle, std::string_view bytes, std::uint64_t* written)
{
    while (!bytes.empty()) {
        // Once a stop is requested, what cannot take bytes within a second
        // (a paused terminal, a pipe nobody reads) is given up: the signal
        // that cut one wait short will not come again to cut the next.
        if (interrupted() && !ready_for_writing(descriptor(handle)))
            return stopped();
        const ssize_t taken = write(descriptor(handle), bytes.data(), bytes.size());
        if (taken < 0) {
            if (const failure f = after_failure(); !f.retry)
                return f.result;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(taken));
        if (written != nullptr)
            *written += static_cast<std::uint64_t>(taken);
        // A pipe that took part and waits for the rest: a request to stop
        // gives the rest up too.
        if (!bytes.empty() && interrupted())
            return stopped();
    }
    return {};
}

sys_result empty_file(const owned_file& file)
{
    if (ftruncate(descriptor(file.handle), 0) != 0)
        return sys_failed(errno);
    return {};
}

sys_result flush_to_disk(const owned_file& file)
{
    if (fdatasync(descriptor(file.handle)) != 0)
        return sys_failed(errno);
    return {};
}

sys_result flush_folder_to_disk(const std::string& folder)
{
    owned_file opened(off_the_standard_streams(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!opened.is_open())
        return sys_failed(errno);
    if (fsync(descriptor(opened.handle)) != 0)
        return sys_failed(errno);
    return {};
}

sys_result close_file(owned_file& file)
{
    const int result = close(descriptor(file.handle));
    file.handle = -1;
    // Linux closes the descriptor even when a signal cuts close() short;
    // EINTR is no lost write, and no request to stop either.
    if (result != 0 && errno != EINTR)
        return sys_failed(errno);
    return {};
}

file_identity identity_of(native_handle handle)
{
    struct stat status{};
    if (handle == -1 || fstat(descriptor(handle), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return identity_from(status);
}

bool same_file(const file_identity& a, const file_identity& b)
{
    return a.known && b.known && a.volume == b.volume && a.low == b.low;
}

sys_result create_hidden_file(const std::string& folder, hidden_file& hidden)
{
    const int unnamed = off_the_standard_streams(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (unnamed >= 0) {
        hidden.file = owned_file(unnamed);
        hidden.partial_name.clear();
        return {};
    }
    // Some file systems (some network ones, older ones) have no unnamed
    // files, and an older kernel takes O_TMPFILE for a folder to open.
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return sys_failed(errno);
    for (;;) {
        std::string name = partial_name(folder);
        const int named = off_the_standard_streams(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (named >= 0) {
            hidden.file = owned_file(named);
            hidden.partial_name = std::move(name);
            return {};
        }
        if (errno != EEXIST)
            return sys_failed(errno);
    }
}

sys_result name_hidden_file(hidden_file& hidden, const std::string& target)
{
    if (!hidden.partial_name.empty()) {
        sys_result result = close_file(hidden.file);
        if (result.is_ok() && rename(hidden.partial_name.c_str(), target.c_str()) != 0)
            result = sys_failed(errno);
        if (!result.is_ok())
            unlink(hidden.partial_name.c_str());   // the reason given is the first failure's
        hidden.partial_name.clear();
        return result;
    }
    // An unnamed file gets a name only through a link, made through a
    // second descriptor: the first is closed, checked, before the file has
    // any name (a file system may report a lost write only then).
    owned_file kept(fcntl(descriptor(hidden.file.handle), F_DUPFD_CLOEXEC, 3));
    if (!kept.is_open())
        return sys_failed(errno);
    if (const sys_result closed = close_file(hidden.file); !closed.is_ok())
        return closed;
    // Straight to the name, where it is free (the earlier tvq.txt went as
    // the writing began): one step, and no other name ever stands. A link
    // cannot replace a name that is taken (by another run that finished
    // meanwhile); then a partial name first, and a rename over it.
    // AT_EMPTY_PATH would need a privilege; /proc needs none.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor(kept.handle));
    const auto link_as = [&](const std::string& name) {
        return linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
               (errno == ENOENT && linkat(descriptor(kept.handle), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0);
    };
    if (link_as(target))
        return {};
    if (errno != EEXIST)
        return sys_failed(errno);
    for (;;) {
        const std::string linked = partial_name(folder_of(target));
        if (link_as(linked)) {
            if (rename(linked.c_str(), target.c_str()) == 0)
                return {};
            const int error = errno;
            unlink(linked.c_str());
            return sys_failed(error);
        }
        if (errno != EEXIST)
            return sys_failed(errno);
    }
}

sys_result discard_hidden_file(hidden_file& hidden)
{
    // The descriptor stays open until the hidden file itself goes: closing
    // the last one frees the file's blocks, which for gigabytes takes a
    // while, better spent after the run has said what became of it.
    if (hidden.partial_name.empty())
        return {};   // unnamed: gone with its descriptor
    if (unlink(hidden.partial_name.c_str()) != 0)
        return sys_failed(errno);
    hidden.partial_name.clear();
    return {};
}

native_handle standard_handle(int which)
{
    return which;
}

sys_result write_standard(int which, std::string_view text)
{
    return write_all(which, text);
}

sys_result open_log_file(owned_file& file)
{
    // Not blocking: a FIFO named tvq.log that nobody reads is a log that
    // cannot be opened, not a run that waits before its banner.
    const int opened = off_the_standard_streams(
        open("tvq.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666));
    if (opened < 0)
        return sys_failed(errno);
    owned_file log(opened);
    // Blocking again, or a FIFO whose reader is slow would drop messages.
    const int flags = fcntl(opened, F_GETFL);
    if (flags == -1 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return sys_failed(errno);
    file = std::move(log);
    return {};
}

sys_result empty_log_file(const owned_file& file)
{
    return empty_file(file);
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

sys_result random_seed(std::uint64_t& seed)
{
    // Eight bytes come whole once the system's pool is ready, which it is
    // long before anyone runs tvq; a signal may still cut the call short.
    ssize_t got = -1;
    do
        got = getrandom(&seed, sizeof seed, 0);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof seed))
        return {};
    if (got >= 0 || errno != ENOSYS)
        return sys_failed(got >= 0 ? EIO : errno);
    // A kernel older than getrandom (3.17).
    const int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (random < 0)
        return sys_failed(errno);
    owned_file source(random);
    do
        got = read(random, &seed, sizeof seed);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof seed))
        return sys_failed(got < 0 ? errno : EIO);
    return {};
}
