// Loaded into tvq with LD_PRELOAD by the end-to-end tests, for faults no
// disk here shows on demand, and for handshakes: the preload knows when tvq
// enters a wait, and tells the test, which then needs no guess of how long
// to sleep. "output" names the file tvq writes its lines into: tvq.txt, a
// .partial name, or an unnamed file.
//
// Faults by file:
//   TVQ_FAIL_CLOSE=output|tvq.log  close() of that file fails with EIO after
//                                  really closing it, as a file system that
//                                  reports a lost write only then;
//   TVQ_EINTR_CLOSE=output         close() closes it and returns EINTR, as
//                                  POSIX allows;
//   TVQ_EINTR_WRITES=output        every other write() to it returns EINTR
//                                  before writing, as when a signal that
//                                  asks nothing (a job stopped and
//                                  continued) interrupts it;
//   TVQ_NO_TMPFILE=1               open() with O_TMPFILE fails with
//                                  EOPNOTSUPP, as on a file system without
//                                  unnamed files.
//
// Faults by count, for the sweep that fails every call of a run in turn:
//   TVQ_FAIL_CALL=NAME:N[:ERROR]   the Nth call of the function NAME (open,
//                                  write, stat, ...: the table below) fails
//                                  with ERROR (EIO, ENOSPC, EINTR or a
//                                  number; EIO if left out), without being
//                                  made; close() closes all the same, as
//                                  Linux does. N+ fails the Nth and every
//                                  later one, as a disk that has gone bad.
//                                  A few such faults, separated by commas,
//                                  hold at once;
//   TVQ_CALL_COUNTS=PATH           as tvq exits, the calls it made of each
//                                  function are written to PATH, a line
//                                  "NAME COUNT" each, for the sweep to
//                                  learn how many there are to fail.
// Calls are counted from the preload's start, before tvq's main; what the
// preload calls itself is never counted.
//
// Waits, each told on TVQ_ANNOUNCE=PATH (a FIFO the test reads) as one
// line as it begins:
//   TVQ_WRITE_DELAY_US=N           each write() to the output first waits N
//                                  microseconds ("write-delay"), so that a
//                                  run lasts long enough to be killed at
//                                  chosen instants;
//   TVQ_HOLD_WRITES=PATH           each write() to the output first waits
//                                  for a byte from the FIFO PATH
//                                  ("write-held");
//   TVQ_HOLD_TMPFILE=PATH          open() with O_TMPFILE, the making of the
//                                  hidden file just before the earlier
//                                  tvq.txt is removed, first waits for a
//                                  byte from the FIFO PATH ("tmpfile-held");
//   TVQ_HOLD_PARTIAL=PATH          open() that has made a .partial name,
//                                  once it has, first waits for a byte
//                                  from the FIFO PATH before it returns
//                                  ("partial-held");
//   TVQ_HOLD_UNLINK=PATH           unlink() of tvq.txt, the removal of the
//                                  earlier one once it is found unchanged,
//                                  first waits for a byte from the FIFO
//                                  PATH ("unlink-held");
//   and, with TVQ_ANNOUNCE alone, the waits the kernel makes: a write()
//   to a pipe or FIFO that has no room for it now ("pipe-full"), and a
//   blocking open() of a FIFO, which waits for the other end ("fifo-open").
// A signal does not cut the preload's own waits short: each one that comes
// during them is handled by tvq, told ("signal-in-wait"), and the wait goes
// on, so that a test knows its signal has been taken.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// ---- The functions, counted and failed by name --------------------------

enum function_id {
    f_open, f_open64, f_openat, f_openat64, f_close, f_read, f_write,
    f_linkat, f_rename, f_unlink, f_readlink, f_faccessat,
    f_stat, f_fstat, f_lstat, f_fstatat, f_stat64, f_fstat64, f_lstat64, f_fstatat64,
    f_statvfs, f_statvfs64, f_fstatvfs,
    f_ftruncate, f_ftruncate64, f_fdatasync, f_fsync, f_fcntl, f_fcntl64, f_flock,
    f_poll, f_ioctl, f_opendir, f_readdir,
    function_count
};

const char* const function_names[function_count] = {
    "open", "open64", "openat", "openat64", "close", "read", "write",
    "linkat", "rename", "unlink", "readlink", "faccessat",
    "stat", "fstat", "lstat", "fstatat", "stat64", "fstat64", "lstat64", "fstatat64",
    "statvfs", "statvfs64", "fstatvfs",
    "ftruncate", "ftruncate64", "fdatasync", "fsync", "fcntl", "fcntl64", "flock",
    "poll", "ioctl", "opendir", "readdir",
};

void* real_functions[function_count];

template <typename Function>
Function real(function_id id)
{
    if (real_functions[id] == nullptr)
        real_functions[id] = dlsym(RTLD_NEXT, function_names[id]);
    return reinterpret_cast<Function>(real_functions[id]);
}

using open_function = int (*)(const char*, int, ...);
using write_function = ssize_t (*)(int, const void*, size_t);
using read_function = ssize_t (*)(int, void*, size_t);
using close_function = int (*)(int);
using fstat_function = int (*)(int, struct stat*);
using stat_function = int (*)(const char*, struct stat*);
using fcntl_function = int (*)(int, int, ...);
using ioctl_function = int (*)(int, unsigned long, ...);
using poll_function = int (*)(pollfd*, nfds_t, int);
using readlink_function = ssize_t (*)(const char*, char*, size_t);

long calls[function_count];
bool counting = false;

struct fault {
    int function = -1;
    long at = 0;         // its Nth call
    bool on = false;     // and every later one
    int error = EIO;
};
fault faults[4];
int fault_count = 0;

const char* setting(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

int error_named(const char* name)
{
    const struct {
        const char* name;
        int error;
    } known[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EINTR", EINTR}, {"EACCES", EACCES}, {"EDQUOT", EDQUOT},
                 {"EXDEV", EXDEV}};
    for (const auto& k : known)
        if (std::strcmp(name, k.name) == 0)
            return k.error;
    return std::atoi(name);
}

__attribute__((constructor)) void start_counting()
{
    // NAME:N[+][:ERROR], a few separated by commas.
    std::string list = setting("TVQ_FAIL_CALL") != nullptr ? setting("TVQ_FAIL_CALL") : "";
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string text = list.substr(0, comma);
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
        const std::size_t first = text.find(':');
        const std::size_t second = text.find(':', first + 1);
        const std::string name = text.substr(0, first);
        fault& f = faults[fault_count];
        for (int id = 0; id < function_count; ++id)
            if (name == function_names[id])
                f.function = id;
        const std::string count = first == std::string::npos ? "" : text.substr(first + 1, second - first - 1);
        f.at = std::atol(count.c_str());
        f.on = count.ends_with('+');
        if (second != std::string::npos)
            f.error = error_named(text.c_str() + second + 1);
        if (f.function < 0 || f.at < 1 || ++fault_count == 4) {
            std::fprintf(stderr, "fault preload: TVQ_FAIL_CALL: %s names no call, or one too many\n", text.c_str());
            _exit(125);
        }
    }
    counting = true;
}

__attribute__((destructor)) void write_counts()
{
    counting = false;
    const char* path = setting("TVQ_CALL_COUNTS");
    if (path == nullptr)
        return;
    std::string text;
    for (int id = 0; id < function_count; ++id)
        if (calls[id] > 0)
            text += std::string(function_names[id]) + " " + std::to_string(calls[id]) + "\n";
    const int file = real<open_function>(f_open)(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file >= 0) {
        real<write_function>(f_write)(file, text.data(), text.size());
        real<close_function>(f_close)(file);
    }
}

// Counts a call of `id`; true when it is the one to fail, with errno set.
bool fails(function_id id)
{
    if (!counting)
        return false;
    ++calls[id];
    for (int i = 0; i < fault_count; ++i) {
        const fault& f = faults[i];
        if (f.function == id && (f.on ? calls[id] >= f.at : calls[id] == f.at)) {
            errno = f.error;
            return true;
        }
    }
    return false;
}

// ---- Handshakes -----------------------------------------------------------

// One line to the test, if it listens. Not counted, and errno is kept.
void announce(const char* word)
{
    const char* path = setting("TVQ_ANNOUNCE");
    if (path == nullptr)
        return;
    const int saved = errno;
    const int file = real<open_function>(f_open)(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (file >= 0) {
        const std::string line = std::string(word) + "\n";
        real<write_function>(f_write)(file, line.data(), line.size());
        real<close_function>(f_close)(file);
    }
    errno = saved;
}

// Waits N microseconds; a signal is handled, told, and the wait goes on.
void wait_microseconds(long microseconds)
{
    timespec left{microseconds / 1000000, microseconds % 1000000 * 1000};
    const int saved = errno;
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        announce("signal-in-wait");
    errno = saved;
}

// Waits for a byte from the FIFO `path`, which the test holds open; a
// signal is handled, told, and the wait goes on.
void wait_for_release(const char* path)
{
    const int saved = errno;
    const int file = real<open_function>(f_open)(path, O_RDONLY | O_CLOEXEC);
    char byte = 0;
    while (file >= 0 && real<read_function>(f_read)(file, &byte, 1) < 0 && errno == EINTR)
        announce("signal-in-wait");
    if (file >= 0)
        real<close_function>(f_close)(file);
    errno = saved;
}

bool ends_with(const char* text, const char* tail)
{
    const std::size_t text_length = std::strlen(text);
    const std::size_t tail_length = std::strlen(tail);
    return text_length >= tail_length && std::strcmp(text + text_length - tail_length, tail) == 0;
}

// True when `descriptor` is the file `name` stands for: "output", or a
// file name such as tvq.log.
bool is(int descriptor, const char* name)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const int saved = errno;
    const ssize_t length = real<readlink_function>(f_readlink)(link, target, sizeof target - 1);
    errno = saved;
    if (length <= 0)
        return false;
    target[length] = '\0';
    if (std::strcmp(name, "output") != 0)
        return ends_with(target, (std::string("/") + name).c_str());
    const char* base = std::strrchr(target, '/');
    base = base != nullptr ? base + 1 : target;
    return std::strcmp(base, "tvq.txt") == 0 || (std::strncmp(base, ".tvq-", 5) == 0 && ends_with(base, ".partial")) ||
           (base[0] == '#' && ends_with(base, " (deleted)"));
}

bool chosen(int descriptor, const char* variable)
{
    const char* name = setting(variable);
    return name != nullptr && is(descriptor, name);
}

// A blocking write of `size` bytes to a pipe or FIFO that has less room
// than that: the kernel makes it wait for the reader.
bool pipe_too_full(int descriptor, size_t size)
{
    const int saved = errno;
    struct stat status{};
    int queued = 0;
    bool full = false;
    if (real<fstat_function>(f_fstat)(descriptor, &status) == 0 && S_ISFIFO(status.st_mode)) {
        const auto control = real<fcntl_function>(f_fcntl);
        const int flags = control(descriptor, F_GETFL);
        const int capacity = control(descriptor, F_GETPIPE_SZ);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0 && capacity > 0 &&
            real<ioctl_function>(f_ioctl)(descriptor, FIONREAD, &queued) == 0)
            full = size > static_cast<size_t>(capacity - queued);
    }
    errno = saved;
    return full;
}

// open() and its kin: the mode is there only with O_CREAT or O_TMPFILE.
int opened(function_id id, int folder, const char* path, int flags, std::va_list arguments)
{
    const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = has_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    if (fails(id))
        return -1;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (setting("TVQ_NO_TMPFILE") != nullptr) {
            errno = EOPNOTSUPP;
            return -1;
        }
        if (const char* release = setting("TVQ_HOLD_TMPFILE")) {
            announce("tmpfile-held");
            wait_for_release(release);
        }
    } else if ((flags & O_NONBLOCK) == 0 && setting("TVQ_ANNOUNCE") != nullptr) {
        struct stat status{};
        const int saved = errno;
        if (real<stat_function>(f_stat)(path, &status) == 0 && S_ISFIFO(status.st_mode))
            announce("fifo-open");
        errno = saved;
    }
    const int result = id == f_openat || id == f_openat64
                           ? reinterpret_cast<int (*)(int, const char*, int, ...)>(real<void*>(id))(folder, path, flags, mode)
                           : real<open_function>(id)(path, flags, mode);
    if (const char* release = setting("TVQ_HOLD_PARTIAL");
        release != nullptr && result >= 0 && (flags & O_CREAT) != 0 && ends_with(path, ".partial")) {
        announce("partial-held");
        wait_for_release(release);
    }
    return result;
}

}  // namespace

// ---- The wrappers -----------------------------------------------------------

#define FAIL_OR_CALL(id, type, ...) \
    (fails(id) ? -1 : real<type>(id)(__VA_ARGS__))

extern "C" {

int open(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int result = opened(f_open, AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return result;
}

int open64(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int result = opened(f_open64, AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return result;
}

int openat(int folder, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int result = opened(f_openat, folder, path, flags, arguments);
    va_end(arguments);
    return result;
}

int openat64(int folder, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int result = opened(f_openat64, folder, path, flags, arguments);
    va_end(arguments);
    return result;
}

ssize_t write(int descriptor, const void* bytes, size_t size)
{
    if (fails(f_write))
        return -1;
    static bool interrupt_next = true;
    if (setting("TVQ_WRITE_DELAY_US") != nullptr || setting("TVQ_HOLD_WRITES") != nullptr) {
        if (is(descriptor, "output")) {
            if (const char* delay = setting("TVQ_WRITE_DELAY_US")) {
                announce("write-delay");
                wait_microseconds(std::atol(delay));
            }
            if (const char* release = setting("TVQ_HOLD_WRITES")) {
                announce("write-held");
                wait_for_release(release);
            }
        }
    }
    if (chosen(descriptor, "TVQ_EINTR_WRITES")) {
        interrupt_next = !interrupt_next;
        if (!interrupt_next) {
            errno = EINTR;
            return -1;
        }
    }
    if (setting("TVQ_ANNOUNCE") != nullptr && pipe_too_full(descriptor, size))
        announce("pipe-full");
    return real<write_function>(f_write)(descriptor, bytes, size);
}

ssize_t read(int descriptor, void* bytes, size_t size)
{
    return fails(f_read) ? -1 : real<read_function>(f_read)(descriptor, bytes, size);
}

int close(int descriptor)
{
    const bool fail = chosen(descriptor, "TVQ_FAIL_CLOSE");
    const bool interrupt = chosen(descriptor, "TVQ_EINTR_CLOSE");
    const int result = real<close_function>(f_close)(descriptor);
    if (fails(f_close))
        return -1;
    if (result == 0 && (fail || interrupt)) {
        errno = fail ? EIO : EINTR;
        return -1;
    }
    return result;
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags)
{
    return FAIL_OR_CALL(f_linkat, int (*)(int, const char*, int, const char*, int), from_folder, from, to_folder, to,
                        flags);
}

int rename(const char* from, const char* to)
{
    return FAIL_OR_CALL(f_rename, int (*)(const char*, const char*), from, to);
}

int unlink(const char* path)
{
    if (const char* release = setting("TVQ_HOLD_UNLINK"); release != nullptr && ends_with(path, "tvq.txt")) {
        announce("unlink-held");
        wait_for_release(release);
    }
    return FAIL_OR_CALL(f_unlink, int (*)(const char*), path);
}

ssize_t readlink(const char* path, char* target, size_t size)
{
    return FAIL_OR_CALL(f_readlink, readlink_function, path, target, size);
}

int faccessat(int folder, const char* path, int mode, int flags)
{
    return FAIL_OR_CALL(f_faccessat, int (*)(int, const char*, int, int), folder, path, mode, flags);
}

int stat(const char* path, struct stat* status)
{
    return FAIL_OR_CALL(f_stat, stat_function, path, status);
}

int fstat(int descriptor, struct stat* status)
{
    return FAIL_OR_CALL(f_fstat, fstat_function, descriptor, status);
}

int lstat(const char* path, struct stat* status)
{
    return FAIL_OR_CALL(f_lstat, stat_function, path, status);
}

int fstatat(int folder, const char* path, struct stat* status, int flags)
{
    return FAIL_OR_CALL(f_fstatat, int (*)(int, const char*, struct stat*, int), folder, path, status, flags);
}

int stat64(const char* path, struct stat64* status)
{
    return FAIL_OR_CALL(f_stat64, int (*)(const char*, struct stat64*), path, status);
}

int fstat64(int descriptor, struct stat64* status)
{
    return FAIL_OR_CALL(f_fstat64, int (*)(int, struct stat64*), descriptor, status);
}

int lstat64(const char* path, struct stat64* status)
{
    return FAIL_OR_CALL(f_lstat64, int (*)(const char*, struct stat64*), path, status);
}

int fstatat64(int folder, const char* path, struct stat64* status, int flags)
{
    return FAIL_OR_CALL(f_fstatat64, int (*)(int, const char*, struct stat64*, int), folder, path, status, flags);
}

int statvfs(const char* path, struct statvfs* status)
{
    return FAIL_OR_CALL(f_statvfs, int (*)(const char*, struct statvfs*), path, status);
}

int statvfs64(const char* path, struct statvfs64* status)
{
    return FAIL_OR_CALL(f_statvfs64, int (*)(const char*, struct statvfs64*), path, status);
}

int fstatvfs(int descriptor, struct statvfs* status)
{
    return FAIL_OR_CALL(f_fstatvfs, int (*)(int, struct statvfs*), descriptor, status);
}

int ftruncate(int descriptor, off_t length)
{
    return FAIL_OR_CALL(f_ftruncate, int (*)(int, off_t), descriptor, length);
}

int ftruncate64(int descriptor, off64_t length)
{
    return FAIL_OR_CALL(f_ftruncate64, int (*)(int, off64_t), descriptor, length);
}

int fdatasync(int descriptor)
{
    return FAIL_OR_CALL(f_fdatasync, int (*)(int), descriptor);
}

int fsync(int descriptor)
{
    return FAIL_OR_CALL(f_fsync, int (*)(int), descriptor);
}

// fcntl's third argument is an int or a pointer; glibc passes it on as a
// pointer, and so does this.
int fcntl(int descriptor, int command, ...)
{
    std::va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return FAIL_OR_CALL(f_fcntl, fcntl_function, descriptor, command, argument);
}

int fcntl64(int descriptor, int command, ...)
{
    std::va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return FAIL_OR_CALL(f_fcntl64, fcntl_function, descriptor, command, argument);
}

int flock(int descriptor, int operation)
{
    return FAIL_OR_CALL(f_flock, int (*)(int, int), descriptor, operation);
}

int poll(pollfd* descriptors, nfds_t count, int milliseconds)
{
    return FAIL_OR_CALL(f_poll, poll_function, descriptors, count, milliseconds);
}

int ioctl(int descriptor, unsigned long request, ...)
{
    std::va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return FAIL_OR_CALL(f_ioctl, ioctl_function, descriptor, request, argument);
}

DIR* opendir(const char* path)
{
    return fails(f_opendir) ? nullptr : real<DIR* (*)(const char*)>(f_opendir)(path);
}

// A failed readdir is a null with errno set, as at the end but for errno.
dirent* readdir(DIR* folder)
{
    return fails(f_readdir) ? nullptr : real<dirent* (*)(DIR*)>(f_readdir)(folder);
}

}  // extern "C"
