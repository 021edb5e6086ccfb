// The seed of a shuffle for which none was given, on Windows.

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include "random_seed.h"

sys_result random_seed(std::uint64_t& seed)
{
    // The system's preferred generator, with no algorithm handle to open
    // or close.
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0)
        return sys_failed(EIO);
    return {};
}
