// The system interface on Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system.h"

namespace {

int descriptor(native_handle handle)
{
    return static_cast<int>(handle);
}

// A failed call's result: cut short by a signal, or failed for its reason.
sys_result from_errno()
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
int off_the_standard_streams(int opened)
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
int open_to_read(const std::string& path)
{
    return off_the_standard_streams(
        again_if_cut_short([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
}

file_identity identity_from(const struct stat& status)
{
    return {true, static_cast<std::uint64_t>(status.st_dev), 0, static_cast<std::uint64_t>(status.st_ino)};
}

std::uint64_t changed_at(const struct stat& status)
{
    return static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(status.st_ctim.tv_nsec);
}

bool unchanged(const file_facts& seen, const struct stat& status)
{
    // An inode number freed by the earlier file's removal is soon given to
    // another: the time of the last change tells them apart.
    return same_file(seen.identity, identity_from(status)) && changed_at(status) == seen.changed &&
           static_cast<std::uint64_t>(status.st_size) == seen.size;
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

struct posix_file_system final : file_system {
    bool copy_in_kernel = true;   // copy_file_range, until it says it cannot here

    sys_result follow_links(const std::string& path, std::string& target) override
    {
        std::string current = path;
        int hops = 0;
        // As many links as the system itself follows; a loop ends here, and
        // the kernel's own look below reports it.
        for (; hops < 40; ++hops) {
            struct stat status{};
            if (again_if_cut_short([&] { return lstat(current.c_str(), &status); }) != 0 || !S_ISLNK(status.st_mode))
                break;
            std::vector<char> link(PATH_MAX + 1);
            const ssize_t length =
                again_if_cut_short([&] { return readlink(current.c_str(), link.data(), link.size() - 1); });
            if (length < 0)
                break;
            const std::string next(link.data(), static_cast<std::size_t>(length));
            current = next.starts_with('/') ? next : in_folder(folder_of(current), next);
        }
        // No link: the name is where a write lands, whatever another run
        // puts there or takes away next.
        if (hops == 0) {
            target = path;
            return {};
        }
        // Then the kernel follows the links itself, so that what it refuses
        // to follow (fs.protected_symlinks) is refused here too, and it must
        // land where the reading above did: a link put in place or changed
        // meanwhile, or one whose text is no path (/proc/self/fd/N on a
        // removed file), is refused rather than followed.
        struct stat reached{};
        const int followed = again_if_cut_short([&] { return open(path.c_str(), O_PATH | O_CLOEXEC); });
        if (followed < 0 && errno != ENOENT)
            return sys_failed(errno);
        const bool found = followed >= 0 && again_if_cut_short([&] { return fstat(followed, &reached); }) == 0;
        if (followed >= 0)
            ::close(followed);
        struct stat resolved{};
        const bool exists = again_if_cut_short([&] { return stat(current.c_str(), &resolved); }) == 0;
        if (found != exists || (found && !same_file(identity_from(reached), identity_from(resolved))))
            return sys_failed(EAGAIN);
        target = current;
        return {};
    }

    file_facts look_at(const std::string& path) override
    {
        file_facts facts;
        struct stat status{};
        if (again_if_cut_short([&] { return stat(path.c_str(), &status); }) != 0) {
            if (errno != ENOENT)
                facts.error = errno;
            return facts;
        }
        if (S_ISREG(status.st_mode)) {
            facts.kind = file_kind::regular;
            // With the effective ids, as open() decides: root may write a
            // read-only file, and so may tvq then; a read-only file system is
            // told as one.
            if (again_if_cut_short([&] { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS); }) != 0) {
                // Gone since the look above (another run removed it): what
                // stands there now is what counts.
                if (errno == ENOENT)
                    return look_at(path);
                facts.write_error = errno;
            }
            facts.other_names = status.st_nlink > 1;
            facts.blocks = static_cast<std::uint64_t>(status.st_blocks) * 512;
            facts.identity = identity_from(status);
            facts.size = static_cast<std::uint64_t>(status.st_size);
            facts.changed = changed_at(status);
        } else if (S_ISDIR(status.st_mode)) {
            facts.kind = file_kind::directory;
            facts.identity = identity_from(status);
        } else {
            facts.kind = file_kind::stream;
        }
        return facts;
    }

    std::optional<disk_room> room_on_disk(const std::string& folder) override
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

    blocks_back blocks_given_back(const std::string& path, const file_facts& seen, bool emptied) override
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
        if (!emptied) {
            // A write lease is granted only while no other descriptor
            // anywhere has the file open (nor a mapping of it); taken and
            // given back at once. Where leases are not to be had (not the
            // file's owner, a file system without them), the processes'
            // descriptors are looked at.
            if (fcntl(file, F_SETLEASE, F_WRLCK) == 0)
                fcntl(file, F_SETLEASE, F_UNLCK);
            else if (errno == EAGAIN || errno == EBUSY)
                back.held_open = true;
            else
                back.held_open = held_by_another_process(seen.identity, back.unknown);
        }
        ::close(file);
        return back;
    }

    bool written_in_place_elsewhere(const std::string& path) override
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

    sys_result remove_if_unchanged(const std::string& path, const file_facts& seen, removal& what) override
    {
        struct stat status{};
        what = removal::gone;
        if (again_if_cut_short([&] { return stat(path.c_str(), &status); }) != 0)
            return errno == ENOENT ? sys_result{} : sys_failed(errno);
        what = removal::another;
        if (!unchanged(seen, status))
            return {};
        if (again_if_cut_short([&] { return unlink(path.c_str()); }) != 0) {
            // Removed by somebody else in between: gone all the same.
            if (errno != ENOENT)
                return sys_failed(errno);
            what = removal::gone;
            return {};
        }
        what = removal::removed;
        return {};
    }

    sys_result lock_folder(const std::string& folder, owned_file& lock) override
    {
        owned_file opened(off_the_standard_streams(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        if (!opened.is_open())
            return from_errno();
        if (flock(descriptor(opened.handle), LOCK_EX) != 0)
            return from_errno();
        lock = std::move(opened);
        return {};
    }

    sys_result open_for_writing(const std::string& path, owned_file& file) override
    {
        const int opened = off_the_standard_streams(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (opened < 0)
            return from_errno();
        file = owned_file(opened);
        return {};
    }

    sys_result open_for_reading(const std::string& path, owned_file& file) override
    {
        // Not blocking: a part's file that became a FIFO is no reason to wait.
        const int opened = open_to_read(path);
        if (opened < 0)
            return from_errno();
        file = owned_file(opened);
        return {};
    }

    sys_result lock_file(const owned_file& file) override
    {
        if (flock(descriptor(file.handle), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? sys_failed(EWOULDBLOCK) : from_errno();
        return {};
    }

    sys_result write(native_handle handle, std::string_view bytes, std::size_t& taken) override
    {
        taken = 0;
        const ssize_t written = ::write(descriptor(handle), bytes.data(), bytes.size());
        if (written < 0)
            return from_errno();
        taken = static_cast<std::size_t>(written);
        return {};
    }

    sys_result copy(native_handle from, native_handle to, std::uint64_t bytes, std::uint64_t& copied) override
    {
        copied = 0;
        // A gigabyte a call at most, so that a request to stop is looked at
        // now and then; within a call the kernel shares the blocks where the
        // file system can (btrfs, XFS), and otherwise copies them itself.
        const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, std::uint64_t{1} << 30));
        if (copy_in_kernel) {
            const ssize_t moved = copy_file_range(descriptor(from), nullptr, descriptor(to), nullptr, most, 0);
            if (moved >= 0) {
                copied = static_cast<std::uint64_t>(moved);
                return {};
            }
            // Between file systems on an older kernel, or one without it:
            // through a buffer instead, from here on.
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
                return from_errno();
            copy_in_kernel = false;
        }
        std::vector<char> buffer(std::min<std::size_t>(most, std::size_t{1} << 20));
        const ssize_t got = read(descriptor(from), buffer.data(), buffer.size());
        if (got < 0)
            return from_errno();
        for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
            const ssize_t put = ::write(descriptor(to), buffer.data() + done, static_cast<std::size_t>(got) - done);
            // What was read is written whatever a signal does: the place in
            // `from` has moved on.
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return from_errno();
            done += static_cast<std::size_t>(put);
        }
        copied = static_cast<std::uint64_t>(got);
        return {};
    }

    sys_result empty(const owned_file& file) override
    {
        if (ftruncate(descriptor(file.handle), 0) != 0)
            return from_errno();
        return {};
    }

    sys_result flush_to_disk(const owned_file& file) override
    {
        if (fdatasync(descriptor(file.handle)) != 0)
            return from_errno();
        return {};
    }

    sys_result flush_folder_to_disk(const std::string& folder) override
    {
        owned_file opened(off_the_standard_streams(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        if (!opened.is_open())
            return from_errno();
        if (fsync(descriptor(opened.handle)) != 0)
            return from_errno();
        return {};
    }

    sys_result close(owned_file& file) override
    {
        const int result = ::close(descriptor(file.handle));
        file.handle = -1;
        // Linux closes the descriptor even when a signal cuts close() short;
        // EINTR is no lost write.
        if (result != 0 && errno != EINTR)
            return sys_failed(errno);
        return {};
    }

    void release(native_handle handle) override { close_unchecked(handle); }

    sys_result create_hidden_file(const std::string& folder, hidden_file& hidden) override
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
            return from_errno();
        for (;;) {
            std::string name = partial_name(folder);
            const int named =
                off_the_standard_streams(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (named >= 0) {
                hidden.file = owned_file(named);
                hidden.partial_name = std::move(name);
                return {};
            }
            if (errno != EEXIST)
                return from_errno();
        }
    }

    sys_result name_hidden_file(hidden_file& hidden, const std::string& target) override
    {
        if (!hidden.partial_name.empty()) {
            sys_result result = close(hidden.file);
            if (result.is_ok() &&
                again_if_cut_short([&] { return rename(hidden.partial_name.c_str(), target.c_str()); }) != 0)
                result = sys_failed(errno);
            // On failure the partial name is removed; one that cannot be is
            // kept, for discard_hidden_file to try again and tell of. The
            // reason given is the first failure's.
            if (result.is_ok() || again_if_cut_short([&] { return unlink(hidden.partial_name.c_str()); }) == 0)
                hidden.partial_name.clear();
            return result;
        }
        // An unnamed file gets a name only through a link, made through a
        // second descriptor: the first is closed, checked, before the file
        // has any name (a file system may report a lost write only then).
        owned_file kept(
            again_if_cut_short([&] { return fcntl(descriptor(hidden.file.handle), F_DUPFD_CLOEXEC, 3); }));
        if (!kept.is_open())
            return sys_failed(errno);
        if (const sys_result closed = close(hidden.file); !closed.is_ok())
            return closed;
        // Straight to the name, where it is free (the earlier tvq.txt went
        // as the writing began): one step, and no other name ever stands. A
        // link cannot replace a name that is taken (by another run that
        // finished meanwhile); then a partial name first, and a rename over
        // it. AT_EMPTY_PATH would need a privilege; /proc needs none.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor(kept.handle));
        const auto link_as = [&](const std::string& name) {
            const auto by_path = [&] { return linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW); };
            const auto by_handle = [&] {
                return linkat(descriptor(kept.handle), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
            };
            return again_if_cut_short(by_path) == 0 || (errno == ENOENT && again_if_cut_short(by_handle) == 0);
        };
        if (link_as(target))
            return {};
        if (errno != EEXIST)
            return sys_failed(errno);
        for (;;) {
            const std::string linked = partial_name(folder_of(target));
            if (link_as(linked)) {
                if (again_if_cut_short([&] { return rename(linked.c_str(), target.c_str()); }) == 0)
                    return {};
                const int error = errno;
                again_if_cut_short([&] { return unlink(linked.c_str()); });
                return sys_failed(error);
            }
            if (errno != EEXIST)
                return sys_failed(errno);
        }
    }

    sys_result discard_hidden_file(hidden_file& hidden) override
    {
        // The descriptor stays open until the hidden file itself goes:
        // closing the last one frees the file's blocks, which for gigabytes
        // takes a while, better spent after the run has said what became of
        // it.
        if (hidden.partial_name.empty())
            return {};   // unnamed: gone with its descriptor
        if (again_if_cut_short([&] { return unlink(hidden.partial_name.c_str()); }) != 0)
            return sys_failed(errno);
        hidden.partial_name.clear();
        return {};
    }
};

}  // namespace

void close_unchecked(native_handle handle)
{
    ::close(descriptor(handle));
}

file_system& real_file_system()
{
    static posix_file_system system;
    return system;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool same_file(const file_identity& a, const file_identity& b)
{
    return a.known && b.known && a.volume == b.volume && a.low == b.low;
}

sys_result read_text_file(const std::string& path, std::string& text, std::size_t most)
{
    owned_file file(open_to_read(path));
    struct stat status{};
    if (!file.is_open() || again_if_cut_short([&] { return fstat(descriptor(file.handle), &status); }) != 0)
        return sys_failed(errno);
    if (!S_ISREG(status.st_mode))
        return sys_failed(EINVAL);
    if (static_cast<std::uint64_t>(status.st_size) > most)
        return sys_failed(EFBIG);
    text.assign(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t read_now = read(descriptor(file.handle), text.data() + got, text.size() - got);
        if (read_now < 0 && errno == EINTR)
            continue;
        if (read_now < 0)
            return sys_failed(errno);
        if (read_now == 0)
            break;
        got += static_cast<std::size_t>(read_now);
    }
    text.resize(got);
    return {};
}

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
