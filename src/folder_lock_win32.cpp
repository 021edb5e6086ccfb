// The folder's turn at the name tvq.txt, on Windows: a named mutex, whose
// name is the folder's identity. A mutex belongs to the thread that took
// it: it is released, then closed; one whose holder died is handed on to
// the next waiter (WAIT_ABANDONED), so no turn outlives its run.

#include <windows.h>

#include <cstdio>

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

sys_result os_file_system::lock_folder(const std::string& folder, int milliseconds, folder_lock& lock)
{
    // A folder whose identity the system does not tell has no turn to
    // share, as a file system without locks.
    const std::wstring name = folder_lock_name(folder);
    if (name.empty())
        return sys_failed(ENOLCK);
    // Global, so that runs in other sessions wait too; where that is
    // refused, this session's.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
    if (mutex == nullptr)
        mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    if (mutex == nullptr)
        return sys_failed(errno_of(GetLastError()));
    const DWORD waited = WaitForSingleObject(mutex, static_cast<DWORD>(milliseconds));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        lock = folder_lock(from_handle(mutex), this);
        return {};
    }
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT)
        return sys_cut_short();
    return sys_failed(errno_of(error));
}

void os_file_system::unlock_folder(native_handle lock)
{
    ReleaseMutex(to_handle(lock));
    CloseHandle(to_handle(lock));
}
