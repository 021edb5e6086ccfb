// Standard streams, tvq.log and the console on Windows.

#include <windows.h>

#include <cstring>
#include <new>

#include "console.h"
#include "system_win32.h"

native_handle standard_handle(int which)
{
    return from_handle(GetStdHandle(which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE));
}

file_identity identity_of(native_handle handle)
{
    return identity_of_open(to_handle(handle));
}

sys_result write_text(native_handle handle_value, std::string_view text, std::size_t& taken)
{
    taken = 0;
    const HANDLE handle = to_handle(handle_value);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return sys_failed(EBADF);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return real_file_system().write(handle_value, text, taken);
    // A console takes UTF-16, so that an argument quoted in a message shows
    // the characters the user typed whatever the console's code page. The
    // text goes whole or not at all: a cancelled write is made again whole.
    std::wstring wide;
    try {
        wide = widen(std::string(text));
    } catch (const std::bad_alloc&) {
        return sys_failed(ENOMEM);
    }
    const wchar_t* next = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, next, left, &written, nullptr) || written == 0) {
            // Wine fails a cancelled console write as an invalid handle: a
            // handle that is still a console was cancelled, not lost.
            if (GetLastError() == ERROR_INVALID_HANDLE && GetConsoleMode(handle, &mode))
                return sys_cut_short();
            return from_last_error();
        }
        next += written;
        left -= written;
    }
    taken = text.size();
    return {};
}

bool ready_for_writing(native_handle, int)
{
    return true;
}

sys_result open_log_file(owned_file& file)
{
    // Append access alone: every write goes to the end, as with O_APPEND.
    // Created only where no name stands: a link that leads nowhere is left
    // so.
    constexpr DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE opened = CreateFileW(L"tvq.log", access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
        opened = CreateFileW(L"tvq.log", access, sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
        opened = CreateFileW(L"tvq.log", access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return sys_failed(errno_of(GetLastError()));
    file = owned_file(from_handle(opened));
    return {};
}

sys_result claim_log_file(const owned_file&, owned_file& hold, bool alone)
{
    // A byte-range lock on the last byte a file can have, which nobody
    // writes, through a handle of its own: the one that writes may only
    // append, and LockFileEx wants read or write access.
    const HANDLE opened = CreateFileW(L"tvq.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return sys_failed(errno_of(GetLastError()));
    owned_file held(from_handle(opened));
    OVERLAPPED at{};
    at.Offset = 0xfffffffe;
    at.OffsetHigh = 0x7fffffff;
    if (!LockFileEx(opened, (alone ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_LOCK_FAILED)
            return sys_failed(EWOULDBLOCK);
        // A file system without locks goes without.
        return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ? sys_result{}
                                                                                : sys_failed(errno_of(error));
    }
    hold = std::move(held);
    return {};
}

sys_result empty_log_file(const owned_file&)
{
    // A handle that may only append cannot cut the file short: a second
    // one, by name, does.
    const HANDLE whole = CreateFileW(L"tvq.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (whole == INVALID_HANDLE_VALUE)
        return sys_failed(errno_of(GetLastError()));
    CloseHandle(whole);
    return {};
}

sys_result close_log_file(owned_file& file)
{
    return real_file_system().close(file);
}

// A console, not merely a character device: NUL is one too.
bool standard_error_is_terminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) && info.dwSize.X > 0)
        return info.dwSize.X;
    return 80;
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** wide_argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string& argument = arguments.emplace_back(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, argument.data(), size, nullptr, nullptr);
        argument.resize(std::strlen(argument.c_str()));
    }
    return arguments;
}
