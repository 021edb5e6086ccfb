#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "interruption.h"
#include "message_log.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// tvq.txt is written with the system's own calls, not a stream: the walk
// hands over chunks of about a megabyte of finished lines, line ends
// included, and each goes out in one write with nothing copied or
// translated on the way.

namespace {

#if defined(_WIN32)

// Not emptied yet: first open_output makes sure it is not the console's
// file or the log's.
int open_file()
{
    return _open(output_name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// Straight to WriteFile, so that the reason for a failure is the system's
// own (the C runtime may report a full disk as an invalid argument), told
// in C's terms so that the message reads as it does on Linux.
long long write_some(int descriptor, std::string_view bytes)
{
    // Chunks are about a megabyte; the cap only keeps the count in range.
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), bytes.data(), size, &written, nullptr) &&
        written > 0)
        return written;
    switch (written > 0 ? ERROR_SUCCESS : GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: errno = EPIPE; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_OPERATION_ABORTED: errno = EINTR; break;   // cancelled by a request to stop
    default: errno = EIO; break;
    }
    return -1;
}

int close_file(int descriptor)
{
    return _close(descriptor);
}

void identify(output_file& file)
{
    struct _stat64 status{};
    file.regular = _fstat64(file.descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

int empty_through_descriptor(int descriptor)
{
    return _chsize(descriptor, 0) == 0 ? 0 : errno;
}

// A file cannot be removed while it is open, so the name is removed once
// the descriptor is closed. A link is a reparse point.
constexpr bool removable_while_open = false;

enum class named { ours, link, other };

named what_stands_at_the_name(const output_file&)
{
    const DWORD attributes = GetFileAttributesA(output_name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return named::other;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? named::link : named::ours;
}

int remove_name()
{
    return _unlink(output_name) == 0 ? 0 : errno;
}

int empty_by_name()
{
    const int descriptor = _open(output_name, _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (descriptor < 0)
        return errno;
    _close(descriptor);
    return 0;
}

#else

// Not emptied yet: first open_output makes sure it is not the console's
// file or the log's.
int open_file()
{
    return open(output_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

long long write_some(int descriptor, std::string_view bytes)
{
    return write(descriptor, bytes.data(), bytes.size());
}

int close_file(int descriptor)
{
    return close(descriptor);
}

void identify(output_file& file)
{
    struct stat status{};
    if (fstat(file.descriptor, &status) != 0)
        return;
    file.regular = S_ISREG(status.st_mode);
    file.device = static_cast<std::uint64_t>(status.st_dev);
    file.inode = static_cast<std::uint64_t>(status.st_ino);
}

int empty_through_descriptor(int descriptor)
{
    return ftruncate(descriptor, 0) == 0 ? 0 : errno;
}

constexpr bool removable_while_open = true;

enum class named { ours, link, other };

named what_stands_at_the_name(const output_file& file)
{
    struct stat status{};
    if (lstat(output_name, &status) != 0)
        return named::other;
    if (S_ISLNK(status.st_mode))
        return named::link;
    const bool same = static_cast<std::uint64_t>(status.st_dev) == file.device &&
                      static_cast<std::uint64_t>(status.st_ino) == file.inode;
    return same ? named::ours : named::other;
}

int remove_name()
{
    return unlink(output_name) == 0 ? 0 : errno;
}

int empty_by_name()
{
    return truncate(output_name, 0) == 0 ? 0 : errno;
}

#endif

void close_descriptor(output_file& file)
{
    if (file.descriptor >= 0)
        close_file(file.descriptor);
    file.descriptor = -1;
}

// A system call's failure as an errno value, or 0 for a call to retry.
// Once a stop is requested every failure is EINTR: on Windows a blocked
// write is cancelled, and fails with a reason of its own.
int failure()
{
    if (interrupted())
        return EINTR;
    const int error = errno != 0 ? errno : EIO;
    return error == EINTR ? 0 : error;
}

// Creates tvq.txt, or empties it, for writing.
int open_output(output_file& file)
{
    for (;;) {
        errno = 0;
        file.descriptor = open_file();
        if (file.descriptor >= 0)
            break;
        // Opening a FIFO waits for a reader; a request to stop ends the wait.
        if (const int error = failure())
            return error;
    }
    identify(file);
    // tvq 3 2 > tvq.txt, or tvq.log a link to it: the lines and the
    // messages would overwrite each other. The file is left as it is.
    if (const char* other = message_file_sharing(file.descriptor)) {
        close_descriptor(file);
        file.shared_with = other;
        return EBUSY;
    }
    file.opened = true;
    return file.regular ? empty_through_descriptor(file.descriptor) : 0;
}

int write_all(output_file& file, std::string_view bytes)
{
    while (!bytes.empty()) {
        errno = 0;
        const long long written = write_some(file.descriptor, bytes);
        if (written < 0) {
            if (const int error = failure())
                return error;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        file.bytes_written += static_cast<std::uint64_t>(written);
        // A request to stop that comes while a pipe takes the chunk bit by
        // bit ends the write here rather than after the whole chunk.
        if (interrupted() && !bytes.empty())
            return EINTR;
    }
    return 0;
}

}  // namespace

output_file::~output_file()
{
    if (descriptor >= 0)
        close_file(descriptor);
}

bool write_chunk(output_file& file, std::string_view lines)
{
    // Looked at once a chunk, about a megabyte: nothing next to the work of
    // making the chunk, and a fraction of a second at most.
    if (file.error == 0 && interrupted())
        file.error = EINTR;
    if (file.error == 0 && !file.opened)
        file.error = open_output(file);
    if (file.error == 0)
        file.error = write_all(file, lines);
    return file.error == 0;
}

bool finish_output(output_file& file)
{
    if (file.error == 0 && !file.opened)
        file.error = interrupted() ? EINTR : open_output(file);
    if (file.error == 0) {
        errno = 0;
        const int result = close_file(file.descriptor);
        file.descriptor = -1;
        if (result != 0)
            file.error = errno != 0 ? errno : EIO;
    }
    return file.error == 0;
}

void discard_output(output_file& file)
{
    if (!file.opened || file.fate != discarded::nothing)
        return;
    if (!file.regular) {
        // A device or a pipe keeps nothing that could pass for output.
        close_descriptor(file);
        file.fate = discarded::kept_nothing;
        return;
    }
    begin_cleanup();
    const named what = what_stands_at_the_name(file);
    int remove_error = -1;   // -1: not tried
    int empty_error = -1;
    // Where the name can go while the file is open, it goes first: from
    // then on nothing is left behind, whatever ends the process. Only a
    // file that stays is emptied.
    if (what == named::ours && removable_while_open)
        remove_error = remove_name();
    if (remove_error != 0)
        empty_error = file.descriptor >= 0 ? empty_through_descriptor(file.descriptor) : empty_by_name();
    if (!removable_while_open) {
        close_descriptor(file);
        if (what == named::ours)
            remove_error = remove_name();
    }
    end_cleanup();
    // Closing the last descriptor of a removed file frees its blocks, which
    // for gigabytes takes a while; a second Ctrl-C may cut it short.
    close_descriptor(file);

    switch (what) {
    case named::link:
        file.fate = empty_error == 0 ? discarded::emptied_link : discarded::link_not_emptied;
        file.fate_error = empty_error;
        return;
    case named::other:
        // Moved or replaced while the run went on; ours was emptied where
        // it now stands.
        file.fate = empty_error == 0 ? discarded::emptied_elsewhere : discarded::kept_nothing;
        return;
    case named::ours:
        break;
    }
    if (remove_error == 0)
        file.fate = discarded::removed;
    else
        file.fate = empty_error == 0 ? discarded::emptied_not_removed : discarded::neither;
    file.fate_error = remove_error;
}

void report_discard(const output_file& file)
{
    const char* const reason = file.fate_error > 0 ? std::strerror(file.fate_error) : "";
    switch (file.fate) {
    case discarded::nothing:
    case discarded::kept_nothing:
        return;
    case discarded::removed:
        log_printf("Removed the incomplete %s\n", output_name);
        return;
    case discarded::emptied_link:
        log_printf("Emptied the incomplete %s; it is a link, and stays in place\n", output_name);
        return;
    case discarded::link_not_emptied:
        log_printf("Could not empty the incomplete %s: %s\n", output_name, reason);
        return;
    case discarded::emptied_elsewhere:
        log_printf("Emptied the incomplete %s, which no longer stands under that name\n", output_name);
        return;
    case discarded::emptied_not_removed:
        log_printf("Emptied the incomplete %s, but could not remove it: %s\n", output_name, reason);
        return;
    case discarded::neither:
        log_printf("Could not empty or remove the incomplete %s: %s\n", output_name, reason);
        return;
    }
}
