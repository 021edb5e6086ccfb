// The seed of a shuffle for which none was given, on Linux.

#include <sys/random.h>

#include "random_seed.h"
#include "system_posix.h"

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
