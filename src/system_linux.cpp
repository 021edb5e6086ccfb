// tvq.txt's file operations on Linux: the hidden file made (O_TMPFILE),
// written, named (a link through /proc/self/fd), or discarded; the
// earlier tvq.txt looked at and removed; the parts of a join read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <vector>

#include "system.h"
#include "system_posix.h"

namespace {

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

sys_result os_file_system::follow_links(const std::string& path, std::string& target)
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
        return sys_failed(link_changed_error);
    target = current;
    return {};
}

file_facts os_file_system::look_at(const std::string& path)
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

sys_result os_file_system::open_for_writing(const std::string& path, owned_file& file)
{
    const int opened = off_the_standard_streams(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (opened < 0)
        return from_errno();
    file = owned_file(opened);
    return {};
}

sys_result os_file_system::open_for_reading(const std::string& path, owned_file& file)
{
    // Not blocking: a part's file that became a FIFO is no reason to wait.
    const int opened = open_to_read(path);
    if (opened < 0)
        return from_errno();
    // Read from start to end: the kernel reads further ahead.
    posix_fadvise(opened, 0, 0, POSIX_FADV_SEQUENTIAL);
    file = owned_file(opened);
    return {};
}

sys_result os_file_system::write(native_handle handle, std::string_view bytes, std::size_t& taken)
{
    taken = 0;
    const ssize_t written = ::write(descriptor(handle), bytes.data(), bytes.size());
    if (written < 0)
        return from_errno();
    taken = static_cast<std::size_t>(written);
    return {};
}

sys_result os_file_system::flush_to_disk(const owned_file& file)
{
    if (fdatasync(descriptor(file.handle)) != 0)
        return from_errno();
    return {};
}

sys_result os_file_system::flush_folder_to_disk(const std::string& folder)
{
    owned_file opened(off_the_standard_streams(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!opened.is_open())
        return from_errno();
    if (fsync(descriptor(opened.handle)) != 0)
        return from_errno();
    return {};
}

sys_result os_file_system::close(owned_file& file)
{
    const int result = ::close(descriptor(file.handle));
    file.handle = -1;
    // Linux closes the descriptor even when a signal cuts close() short;
    // EINTR is no lost write.
    if (result != 0 && errno != EINTR)
        return sys_failed(errno);
    return {};
}

sys_result os_file_system::create_hidden_file(const std::string& folder, hidden_file& hidden)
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

sys_result os_file_system::name_hidden_file(hidden_file& hidden, const std::string& target)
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

sys_result os_file_system::discard_hidden_file(hidden_file& hidden)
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

sys_result os_file_system::remove(const std::string& path)
{
    if (again_if_cut_short([&] { return unlink(path.c_str()); }) != 0)
        return sys_failed(errno);
    return {};
}

sys_result os_file_system::read(native_handle handle, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    const ssize_t read_now = ::read(descriptor(handle), buffer, size);
    if (read_now < 0)
        return from_errno();
    got = static_cast<std::size_t>(read_now);
    return {};
}

void os_file_system::release(native_handle handle)
{
    close_unchecked(handle);
}

void close_unchecked(native_handle handle)
{
    ::close(descriptor(handle));
}

file_system& real_file_system()
{
    static os_file_system system;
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
