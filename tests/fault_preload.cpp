// Loaded into tvq with LD_PRELOAD by the end-to-end tests, for faults no
// disk here shows on demand. "output" names the file tvq writes its lines
// into: tvq.txt, a .partial name, or an unnamed file.
//   TVQ_FAIL_CLOSE=output|tvq.log  close() of that file fails with EIO after
//                                  really closing it, as a file system that
//                                  reports a lost write only then;
//   TVQ_EINTR_CLOSE=output         close() closes it and returns EINTR, as
//                                  POSIX allows;
//   TVQ_EINTR_WRITES=output        every other write() to it returns EINTR
//                                  before writing, as when a signal that
//                                  asks nothing (a job stopped and
//                                  continued) interrupts it;
//   TVQ_WRITE_DELAY_US=N           each write() to the output first waits N
//                                  microseconds, so that a run lasts long
//                                  enough to be killed at chosen instants;
//   TVQ_NO_TMPFILE=1               open() with O_TMPFILE fails with
//                                  EOPNOTSUPP, as on a file system without
//                                  unnamed files;
//   TVQ_TMPFILE_DELAY_US=N         open() with O_TMPFILE first waits N
//                                  microseconds: the moment tvq makes its
//                                  hidden file, just before it removes the
//                                  earlier tvq.txt.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const char* setting(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : nullptr;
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
    const ssize_t length = readlink(link, target, sizeof target - 1);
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

// Signals do not cut the wait short: the call goes on as it would have.
void wait_microseconds(long microseconds)
{
    timespec left{microseconds / 1000000, microseconds % 1000000 * 1000};
    const int saved = errno;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

template <typename Function>
Function real(const char* symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

// open() and open64(): the mode is there only with O_CREAT or O_TMPFILE.
int opened(const char* symbol, const char* path, int flags, std::va_list arguments)
{
    using open_function = int (*)(const char*, int, ...);
    const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = has_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (setting("TVQ_NO_TMPFILE") != nullptr) {
            errno = EOPNOTSUPP;
            return -1;
        }
        if (const char* delay = setting("TVQ_TMPFILE_DELAY_US"))
            wait_microseconds(std::atol(delay));
    }
    return real<open_function>(symbol)(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int result = opened("open", path, flags, arguments);
    va_end(arguments);
    return result;
}

extern "C" int open64(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int result = opened("open64", path, flags, arguments);
    va_end(arguments);
    return result;
}

extern "C" ssize_t write(int descriptor, const void* bytes, size_t size)
{
    static const auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
    static bool interrupt_next = true;
    if (const char* delay = setting("TVQ_WRITE_DELAY_US"); delay != nullptr && is(descriptor, "output"))
        wait_microseconds(std::atol(delay));
    if (chosen(descriptor, "TVQ_EINTR_WRITES")) {
        interrupt_next = !interrupt_next;
        if (!interrupt_next) {
            errno = EINTR;
            return -1;
        }
    }
    return real_write(descriptor, bytes, size);
}

extern "C" int close(int descriptor)
{
    static const auto real_close = real<int (*)(int)>("close");
    const bool fail = chosen(descriptor, "TVQ_FAIL_CLOSE");
    const bool interrupt = chosen(descriptor, "TVQ_EINTR_CLOSE");
    const int result = real_close(descriptor);
    if (result == 0 && (fail || interrupt)) {
        errno = fail ? EIO : EINTR;
        return -1;
    }
    return result;
}
