// The system interface on Windows. Files are opened with CreateFileW and
// written with WriteFile, not through the C runtime: the reason for a
// failure is then the system's own (the runtime may call a full disk an
// invalid argument), told in C's terms so that a message reads as it does
// on Linux.

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "interruption.h"
#include "system.h"

namespace {

HANDLE to_handle(native_handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

native_handle from_handle(HANDLE handle)
{
    return reinterpret_cast<native_handle>(handle);
}

sys_result stopped()
{
    return {sys_result::stopped, 0};
}

// Windows's reasons as C's, for the messages.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    // Held open by another program: no question of rights, and no reason
    // to write in place.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return EPIPE;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

// The last call's failure, or `stopped` once a stop has been requested:
// the console handler cancels a write that waits, which then fails with a
// reason of its own.
sys_result last_failure()
{
    const DWORD error = GetLastError();
    if (interrupted())
        return stopped();
    return sys_failed(errno_of(error));
}

std::wstring widen(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string in_folder(const std::string& folder, const std::string& name)
{
    return folder == "." ? name : folder + "\\" + name;
}

// A name nobody else picks: the process id and the clock, with a counter
// for names asked in the same tick. Taken only with CREATE_NEW, which
// fails rather than reuse one.
std::string partial_name(const std::string& folder)
{
    static unsigned counter = 0;
    char name[80];
    std::snprintf(name, sizeof name, ".tvq-%lu-%llx-%u.partial", GetCurrentProcessId(),
                  static_cast<unsigned long long>(GetTickCount64()), counter++);
    return in_folder(folder, name);
}

file_identity identity_of_open(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return {};
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        file_identity identity{true, id.VolumeSerialNumber, 0, 0};
        std::memcpy(&identity.high, id.FileId.Identifier, 8);
        std::memcpy(&identity.low, id.FileId.Identifier + 8, 8);
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information))
        return {};
    return {true, information.dwVolumeSerialNumber, 0,
            static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}

// A symbolic link is written through, not replaced: replacing it would
// replace the link, and Wine's DeleteFileW removes a link's target. The
// open file's final path tells one, on Windows and under Wine alike (Wine
// shows no Unix link as a reparse point): it is not the path of the name
// opened. (A folder on the way that is a link counts too; writing in place
// is right for it as well.)
bool leads_elsewhere(HANDLE file, const std::string& path)
{
    constexpr DWORD room = MAX_PATH * 4;
    wchar_t final_path[room];
    wchar_t full_path[room];
    const DWORD final_length = GetFinalPathNameByHandleW(file, final_path, room, FILE_NAME_NORMALIZED);
    const DWORD full_length = GetFullPathNameW(widen(path).c_str(), room, full_path, nullptr);
    if (final_length == 0 || final_length >= room || full_length == 0 || full_length >= room)
        return false;
    std::wstring reached(final_path, final_length);
    if (reached.starts_with(L"\\\\?\\"))
        reached.erase(0, 4);
    return CompareStringOrdinal(reached.c_str(), static_cast<int>(reached.size()), full_path,
                                static_cast<int>(full_length), TRUE) != CSTR_EQUAL;
}

// A file cannot be renamed over while any program holds it open, if only
// to read its attributes (another run looking at tvq.txt, a virus scanner,
// an indexer); such holds last moments. The rename is tried again for
// about a second before the failure stands.
bool replace_by_rename(const std::string& from, const std::string& to)
{
    const std::wstring source = widen(from);
    const std::wstring target = widen(to);
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        const DWORD error = GetLastError();
        if (attempt == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return false;
        Sleep(50);
    }
}

bool set_delete_on_close(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

owned_file& owned_file::operator=(owned_file&& other) noexcept
{
    if (this != &other) {
        if (handle != -1)
            CloseHandle(to_handle(handle));
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

owned_file::~owned_file()
{
    if (handle != -1)
        CloseHandle(to_handle(handle));
}

sys_result follow_links(const std::string& path, std::string& target)
{
    target = path;
    return {};
}

std::string folder_of(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos)
        return ".";
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

file_facts look_at(const std::string& path)
{
    file_facts facts;
    // Attributes only: such an open is refused by no other program's
    // sharing mode, so a tvq.txt that cmd holds for "> tvq.txt" is seen
    // for what it is.
    const HANDLE file = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            facts.error = errno_of(error);
        return facts;
    }
    const owned_file owned(from_handle(file));
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        facts.kind = file_kind::stream;
    } else if (!GetFileInformationByHandle(file, &information)) {
        facts.error = errno_of(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        facts.kind = file_kind::directory;
    } else {
        facts.kind = file_kind::regular;
        facts.write_error = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
        facts.link = leads_elsewhere(file, path);
        facts.size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
        if (information.nNumberOfLinks == 1)
            facts.freed = facts.size;
        facts.identity = identity_of_open(file);
        FILE_BASIC_INFO times{};
        if (GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times))
            facts.changed = static_cast<std::uint64_t>(times.ChangeTime.QuadPart);
    }
    return facts;
}

std::optional<std::uint64_t> free_space(const std::string& folder)
{
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(widen(folder).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

sys_result remove_file_if_unchanged(const std::string& path, const file_facts& seen, removal& what)
{
    const file_facts now = look_at(path);
    what = removal::gone;
    if (now.kind == file_kind::missing)
        return now.error != 0 ? sys_failed(now.error) : sys_result{};
    what = removal::another;
    if (!same_file(seen.identity, now.identity) || now.changed != seen.changed || now.size != seen.size)
        return {};
    if (!DeleteFileW(widen(path).c_str()))
        return sys_failed(errno_of(GetLastError()));
    what = removal::removed;
    return {};
}

sys_result open_for_writing(const std::string& path, owned_file& file)
{
    const HANDLE opened = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return last_failure();
    file = owned_file(from_handle(opened));
    return {};
}

sys_result write_all(native_handle handle, std::string_view bytes, std::uint64_t* written)
{
    while (!bytes.empty()) {
        // Chunks are about a megabyte; the cap only keeps the count in range.
        const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        DWORD taken = 0;
        if (!WriteFile(to_handle(handle), bytes.data(), size, &taken, nullptr) || taken == 0)
            return last_failure();
        bytes.remove_prefix(taken);
        if (written != nullptr)
            *written += taken;
        if (!bytes.empty() && interrupted())
            return stopped();
    }
    return {};
}

sys_result empty_file(const owned_file& file)
{
    const LARGE_INTEGER start{};
    if (!SetFilePointerEx(to_handle(file.handle), start, nullptr, FILE_BEGIN) || !SetEndOfFile(to_handle(file.handle)))
        return sys_failed(errno_of(GetLastError()));
    return {};
}

sys_result flush_to_disk(const owned_file& file)
{
    if (!FlushFileBuffers(to_handle(file.handle)))
        return sys_failed(errno_of(GetLastError()));
    return {};
}

sys_result flush_folder_to_disk(const std::string& folder)
{
    const HANDLE opened = CreateFileW(widen(folder).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return sys_failed(errno_of(GetLastError()));
    const owned_file owned(from_handle(opened));
    if (!FlushFileBuffers(opened))
        return sys_failed(errno_of(GetLastError()));
    return {};
}

sys_result close_file(owned_file& file)
{
    const BOOL closed = CloseHandle(to_handle(file.handle));
    file.handle = -1;
    if (!closed)
        return sys_failed(errno_of(GetLastError()));
    return {};
}

file_identity identity_of(native_handle handle)
{
    return identity_of_open(to_handle(handle));
}

// Wine leaves the volume of an inherited handle unknown; the file's own
// number then has to do.
bool same_file(const file_identity& a, const file_identity& b)
{
    return a.known && b.known && (a.volume == b.volume || a.volume == 0 || b.volume == 0) && a.high == b.high &&
           a.low == b.low;
}

sys_result create_hidden_file(const std::string& folder, hidden_file& hidden)
{
    for (;;) {
        std::string name = partial_name(folder);
        // DELETE access, so that the file can be marked to go when its last
        // handle closes: if the process dies, the system removes it.
        const HANDLE made = CreateFileW(widen(name).c_str(), GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return sys_failed(errno_of(GetLastError()));
        }
        hidden.file = owned_file(from_handle(made));
        hidden.partial_name = std::move(name);
        if (!set_delete_on_close(made, true)) {
            const int error = errno_of(GetLastError());
            discard_hidden_file(hidden);
            return sys_failed(error);
        }
        return {};
    }
}

sys_result name_hidden_file(hidden_file& hidden, const std::string& target)
{
    // Kept, closed with the result checked, then named: the same order as
    // on Linux, and a kill in between leaves at worst the partial name.
    sys_result result;
    if (!set_delete_on_close(to_handle(hidden.file.handle), false))
        result = sys_failed(errno_of(GetLastError()));
    if (result.is_ok())
        result = close_file(hidden.file);
    if (result.is_ok() && !replace_by_rename(hidden.partial_name, target))
        result = sys_failed(errno_of(GetLastError()));
    if (!result.is_ok()) {
        discard_hidden_file(hidden);
        return result;
    }
    hidden.partial_name.clear();
    return {};
}

sys_result discard_hidden_file(hidden_file& hidden)
{
    // Marked to go when closed: the close removes it. A file whose mark
    // was cleared is removed by name.
    hidden.file = owned_file();
    if (hidden.partial_name.empty())
        return {};
    if (!DeleteFileW(widen(hidden.partial_name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return sys_failed(errno_of(GetLastError()));
    hidden.partial_name.clear();
    return {};
}

native_handle standard_handle(int which)
{
    return from_handle(GetStdHandle(which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE));
}

sys_result write_standard(int which, std::string_view text)
{
    const HANDLE handle = to_handle(standard_handle(which));
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return sys_failed(EBADF);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return write_all(standard_handle(which), text);
    // A console takes UTF-16, so that an argument quoted in a message shows
    // the characters the user typed whatever the console's code page.
    std::wstring wide;
    try {
        wide = widen(std::string(text));
    } catch (const std::bad_alloc&) {
        return sys_failed(ENOMEM);
    }
    const wchar_t* next = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    // The first request to stop cancels whatever the main thread is doing,
    // a console write that was not waiting included: that one is made
    // again. One that then waits (a paused console) gives up at the next
    // request.
    bool again = interrupted();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, next, left, &written, nullptr) || written == 0) {
            if (interrupted() && !again) {
                again = true;
                continue;
            }
            return last_failure();
        }
        next += written;
        left -= written;
    }
    return {};
}

sys_result open_log_file(owned_file& file)
{
    // Append access alone: every write goes to the end, as with O_APPEND.
    const HANDLE opened = CreateFileW(L"tvq.log", FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return sys_failed(errno_of(GetLastError()));
    file = owned_file(from_handle(opened));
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
