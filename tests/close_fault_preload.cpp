// Loaded into tvq with LD_PRELOAD by the end-to-end tests: makes close()
// fail with EIO for the file that TVQ_FAIL_CLOSE names (tvq.txt or
// tvq.log), after really closing it, as a file system that reports a lost
// write only at close time would. No disk here fails that way on demand.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int close(int descriptor)
{
    using close_function = int (*)(int);
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const char* name = std::getenv("TVQ_FAIL_CLOSE");
    bool fail = false;
    if (name != nullptr && *name != '\0') {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        const std::size_t name_length = std::strlen(name);
        if (length > static_cast<ssize_t>(name_length)) {
            target[length] = '\0';
            fail = target[length - static_cast<ssize_t>(name_length) - 1] == '/' &&
                   std::strcmp(target + length - name_length, name) == 0;
        }
    }
    const int result = real_close(descriptor);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
