// What the Windows units of the system layer share: handles as the
// system's own, its reasons as errno values, the names and identities of
// files as it knows them (system_win32.cpp defines them).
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
