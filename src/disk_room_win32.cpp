// Room on the disk, as Windows tells it. (disk_room.cpp weighs it.)

#include <windows.h>

#include "system_win32.h"

std::optional<disk_room> os_file_system::room_on_disk(const std::string& folder)
{
    ULARGE_INTEGER available{};
    // A share's folder is named with its final backslash.
    const std::wstring named = widen(folder.ends_with('\\') ? folder : folder + "\\");
    if (!GetDiskFreeSpaceExW(named.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    disk_room room{available.QuadPart, 4096};
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    const std::wstring root = full_path_of(folder).substr(0, 3);   // "C:\"
    if (GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
        room.block = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
    return room;
}

blocks_back os_file_system::blocks_given_back(const std::string& path, const file_facts& seen)
{
    blocks_back back{seen.blocks, false, false};
    // Opened with no sharing at all, it opens only while nobody else
    // has it open (a Windows program: under Wine a Linux program's
    // hold is not seen).
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        back.held_open = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        back.unknown = !back.held_open;
        return back;
    }
    back.unknown = !same_file(seen.identity, identity_of_open(file));
    CloseHandle(file);
    return back;
}
