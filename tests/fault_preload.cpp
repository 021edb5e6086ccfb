// Loaded into tvq with LD_PRELOAD by the end-to-end tests, for faults no
// disk here shows on demand:
//   TVQ_FAIL_CLOSE=NAME    close() of the file NAME (tvq.txt or tvq.log)
//                          fails with EIO after really closing it, as a file
//                          system that reports a lost write only then;
//   TVQ_SLOW_UNLINK=NAME   unlink() of NAME creates the file named by
//                          TVQ_UNLINK_MARKER, then takes half a second
//                          before it goes ahead, as on a slow file system.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// True when `path` ends in "/" + `name`, or is `name`.
bool names(const char* path, const char* name)
{
    const std::size_t path_length = std::strlen(path);
    const std::size_t name_length = std::strlen(name);
    if (path_length < name_length || std::strcmp(path + path_length - name_length, name) != 0)
        return false;
    return path_length == name_length || path[path_length - name_length - 1] == '/';
}

const char* setting(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

extern "C" int close(int descriptor)
{
    using close_function = int (*)(int);
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    bool fail = false;
    if (const char* name = setting("TVQ_FAIL_CLOSE")) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            fail = names(target, name);
        }
    }
    const int result = real_close(descriptor);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

extern "C" int unlink(const char* path)
{
    using unlink_function = int (*)(const char*);
    static const auto real_unlink = reinterpret_cast<unlink_function>(dlsym(RTLD_NEXT, "unlink"));
    const char* name = setting("TVQ_SLOW_UNLINK");
    const char* marker = setting("TVQ_UNLINK_MARKER");
    if (name != nullptr && marker != nullptr && names(path, name)) {
        const int made = open(marker, O_WRONLY | O_CREAT, 0644);
        if (made >= 0)
            close(made);
        timespec left{0, 500000000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    return real_unlink(path);
}
