// The locks two runs in one folder share, on Windows: a named mutex for
// the folder, a byte-range lock on a tvq.txt written in place; the system
// gives each up when its holder dies.

#include <windows.h>

#include <cstdio>

#include "run_locks.h"
#include "system_win32.h"

namespace {

// The name of the mutex two runs in one folder share: the folder's volume
// and file number, which every path to it has in common.
std::wstring folder_lock_name(const std::string& folder)
{
    const HANDLE opened = CreateFileW(widen(folder).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return {};
    const file_identity identity = identity_of_open_folder(opened);
    CloseHandle(opened);
    if (!identity.known)
        return {};
    wchar_t name[128];
    std::swprintf(name, 128, L"tvq-folder-%016llx-%016llx%016llx", static_cast<unsigned long long>(identity.volume),
                  static_cast<unsigned long long>(identity.high), static_cast<unsigned long long>(identity.low));
    return name;
}

}  // namespace

bool written_in_place_elsewhere(const std::string& path)
{
    // The lock a run writing in place takes (lock_file): a shared lock
    // on the same byte is refused while it holds it.
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED at{};
    at.Offset = 0xfffffffe;
    at.OffsetHigh = 0x7fffffff;
    const bool held = !LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) &&
                      (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_LOCK_FAILED);
    if (!held)
        UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    return held;
}

sys_result lock_folder(const std::string& folder, owned_file& lock)
{
    // A named mutex: the system gives it up when its holder dies, and
    // the next waiter gets it (WAIT_ABANDONED) as from a holder that
    // let go. Global, so that runs in other sessions wait too; where
    // that is refused, this session's.
    const std::wstring name = folder_lock_name(folder);
    if (name.empty())
        return sys_failed(ENOENT);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
    if (mutex == nullptr)
        mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    if (mutex == nullptr)
        return sys_failed(errno_of(GetLastError()));
    owned_file held(from_handle(mutex));
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return sys_failed(errno_of(GetLastError()));
    lock = std::move(held);
    return {};
}

sys_result lock_file(const owned_file& file)
{
    // The last byte a file can have, far from any it holds: a lock there
    // keeps another run out without barring anybody's reads or writes.
    OVERLAPPED at{};
    at.Offset = 0xfffffffe;
    at.OffsetHigh = 0x7fffffff;
    if (LockFileEx(to_handle(file.handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return {};
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_LOCK_FAILED ? sys_failed(EWOULDBLOCK)
                                                                       : sys_failed(errno_of(error));
}
