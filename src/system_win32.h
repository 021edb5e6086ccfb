// What the Windows units of the system layer share: handles as the
// system's own, its reasons as errno values, the names and identities of
// files as it knows them (system_win32.cpp defines them), and the
// file_system they make up: its file operations in system_win32.cpp, the
// room on the disk in disk_room_win32.cpp, the folder's turn in
// folder_lock_win32.cpp.
#pragma once

#include <windows.h>

#include <string>

#include "system.h"

inline HANDLE to_handle(native_handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

inline native_handle from_handle(HANDLE handle)
{
    return reinterpret_cast<native_handle>(handle);
}

// Windows's reasons as C's, for the messages.
int errno_of(DWORD error);

// A failed call's result: cancelled (the console handler cancels a write
// that waits when a request to stop comes), or failed for its reason.
sys_result from_last_error();

// UTF-8 to the system's UTF-16.
std::wstring widen(const std::string& text);

// `path` made whole from the current folder, or as it stands where that
// cannot be done.
std::wstring full_path_of(const std::string& path);

// The identity of an open file or folder; of a file on a disk, none for a
// console or a pipe.
file_identity identity_of_open_folder(HANDLE handle);
file_identity identity_of_open(HANDLE handle);

struct windows_file_system final : file_system {
    sys_result follow_links(const std::string& path, std::string& target) override;
    file_facts look_at(const std::string& path) override;
    std::optional<disk_room> room_on_disk(const std::string& folder) override;
    blocks_back blocks_given_back(const std::string& path, const file_facts& seen) override;
    sys_result remove(const std::string& path) override;
    sys_result lock_folder(const std::string& folder, int milliseconds, folder_lock& lock) override;
    void unlock_folder(native_handle lock) override;
    sys_result open_for_writing(const std::string& path, owned_file& file) override;
    sys_result open_for_reading(const std::string& path, owned_file& file) override;
    sys_result read(native_handle handle, char* buffer, std::size_t size, std::size_t& got) override;
    sys_result write(native_handle handle, std::string_view bytes, std::size_t& taken) override;
    sys_result flush_to_disk(const owned_file& file) override;
    sys_result flush_folder_to_disk(const std::string& folder) override;
    sys_result close(owned_file& file) override;
    void release(native_handle handle) override;
    sys_result create_hidden_file(const std::string& folder, hidden_file& hidden) override;
    sys_result name_hidden_file(hidden_file& hidden, const std::string& target) override;
    sys_result discard_hidden_file(hidden_file& hidden) override;
};
