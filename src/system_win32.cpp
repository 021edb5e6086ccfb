// tvq.txt's file operations, as the Windows file_system, and the helpers
// the other Windows units share (system_win32.h). Files are opened with
// CreateFileW and written with WriteFile, not through the C runtime: the
// reason for a failure is then the system's own (the runtime may call a
// full disk an invalid argument), told in C's terms so that a message
// reads as it does on Linux.

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "system.h"
#include "system_win32.h"

int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    // Held open by another program: no question of rights.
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

std::wstring widen(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

file_identity identity_of_open_folder(HANDLE handle)
{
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

file_identity identity_of_open(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return {};
    return identity_of_open_folder(handle);
}

sys_result from_last_error()
{
    const DWORD error = GetLastError();
    if (error == ERROR_OPERATION_ABORTED)
        return sys_cut_short();
    return sys_failed(errno_of(error));
}

std::wstring full_path_of(const std::string& path)
{
    const std::wstring wide = widen(path);
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return wide;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    full.resize(written < length ? written : 0);
    return full.empty() ? wide : full;
}

namespace {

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

bool set_delete_on_close(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames the open file `file` (opened with DELETE access) to `target`,
// replacing whatever stood there.
bool rename_by_handle(HANDLE file, const std::string& target)
{
    const std::wstring name = full_path_of(target);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// Renames `file`, marked to be deleted when closed, over `target`; the
// caller clears the mark next. The rename is made while the file is
// marked, so that a kill at any instant leaves nothing: the partial name
// or tvq.txt goes with the process. Where that fails, the rename is tried
// once with the mark cleared, for a system that will not rename a file
// marked to go, and the mark is set again if that fails too.
//
// A file cannot be renamed over while any program holds it open, if only
// to read its attributes (another run looking at tvq.txt, a virus scanner,
// an indexer); such holds last moments. The rename is tried again, 20
// times in all, 50 ms apart, with the file marked, so that a kill during
// the waits leaves nothing behind either (clearing the mark before the
// waits left a whole partial file for good); the last attempt is made
// unmarked as well, for a system that refuses both. Only during those two
// unmarked calls can a kill leave the partial name. On failure,
// GetLastError tells the rename's reason.
bool rename_marked(HANDLE file, const std::string& target)
{
    constexpr int attempts = 20;
    for (int attempt = 1;; ++attempt) {
        if (rename_by_handle(file, target))
            return true;
        DWORD error = GetLastError();
        if ((attempt == 1 || attempt == attempts) && set_delete_on_close(file, false)) {
            if (rename_by_handle(file, target))
                return true;
            error = GetLastError();
            if (!set_delete_on_close(file, true)) {
                SetLastError(error);
                return false;   // unmarked under its partial name: the caller removes it by name
            }
        }
        if (attempt == attempts || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            SetLastError(error);
            return false;
        }
        Sleep(50);
    }
}

// The name the system reached by opening `path`, following every link on
// the way (Windows's own and, under Wine, Unix ones, which Wine shows as
// plain files), as a path with a drive letter or a server's share; empty
// where the system does not tell one.
std::string final_path_of(HANDLE file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.starts_with(L"\\\\?\\UNC\\"))
        path = L"\\" + path.substr(7);
    else if (path.starts_with(L"\\\\?\\"))
        path.erase(0, 4);
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), narrow.data(), size, nullptr,
                        nullptr);
    return narrow;
}

// The file the system reached, named `reached`, is another than `path`
// names: it is in another folder (told by the folders' identities, not
// their names, which a SUBST drive or a short name changes), or has
// another name there (in the system's own case-blind way).
bool leads_elsewhere(const std::string& reached, const std::string& path)
{
    const std::string here = folder_of(path);
    const std::string there = folder_of(reached);
    file_identity folders[2];
    for (int i = 0; i < 2; ++i) {
        const HANDLE folder = CreateFileW(widen(i == 0 ? here : there).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            return true;
        folders[i] = identity_of_open_folder(folder);
        CloseHandle(folder);
    }
    const std::wstring name = widen(path.substr(path.find_last_of("/\\") + 1));
    const std::wstring reached_name = widen(reached.substr(reached.find_last_of("/\\") + 1));
    return !same_file(folders[0], folders[1]) ||
           CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), reached_name.c_str(),
                                static_cast<int>(reached_name.size()), TRUE) != CSTR_EQUAL;
}

}  // namespace

sys_result os_file_system::follow_links(const std::string& path, std::string& target)
{
    // Where a file stands, the name the system reached opening it, when it
    // is another file's: a symbolic link is written at its target, and
    // stays a link. Nothing there: the name itself.
    target = path;
    const HANDLE file = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A link that leads to no file shows itself, a reparse point: a
        // rename would replace it, so it is refused, as an open through
        // it would be. (Wine shows such a Unix link as no file at all.)
        const DWORD attributes = GetFileAttributesW(widen(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return sys_failed(ENOENT);
        return {};
    }
    if (GetFileType(file) == FILE_TYPE_DISK) {
        const std::string reached = final_path_of(file);
        if (!reached.empty() && leads_elsewhere(reached, path))
            target = reached;
    }
    CloseHandle(file);
    return {};
}

file_facts os_file_system::look_at(const std::string& path)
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
        facts.identity = identity_of_open_folder(file);
    } else {
        facts.kind = file_kind::regular;
        facts.write_error = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
        facts.size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
        facts.other_names = information.nNumberOfLinks > 1;
        FILE_STANDARD_INFO standard{};
        facts.blocks = GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)
                           ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart)
                           : facts.size;
        facts.identity = identity_of_open(file);
        FILE_BASIC_INFO times{};
        if (GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times))
            facts.changed = static_cast<std::uint64_t>(times.ChangeTime.QuadPart);
    }
    return facts;
}

sys_result os_file_system::remove(const std::string& path)
{
    if (!DeleteFileW(widen(path).c_str()))
        return sys_failed(errno_of(GetLastError()));
    return {};
}

sys_result os_file_system::open_for_writing(const std::string& path, owned_file& file)
{
    const HANDLE opened = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return from_last_error();
    file = owned_file(from_handle(opened));
    return {};
}

sys_result os_file_system::open_for_reading(const std::string& path, owned_file& file)
{
    // Beside a writer too: a tvq.log this run has open, a part another
    // program holds; the join compares every byte it reads all the same.
    const HANDLE opened = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return from_last_error();
    file = owned_file(from_handle(opened));
    return {};
}

sys_result os_file_system::read(native_handle handle, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    DWORD read_now = 0;
    const auto most = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
    if (!ReadFile(to_handle(handle), buffer, most, &read_now, nullptr))
        return from_last_error();
    got = read_now;
    return {};
}

sys_result os_file_system::write(native_handle handle, std::string_view bytes, std::size_t& taken)
{
    taken = 0;
    // Chunks are about a megabyte; the cap only keeps the count in range.
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(to_handle(handle), bytes.data(), size, &written, nullptr))
        return from_last_error();
    if (written == 0 && size > 0)
        return sys_failed(EIO);
    taken = written;
    return {};
}

sys_result os_file_system::flush_to_disk(const owned_file& file)
{
    if (!FlushFileBuffers(to_handle(file.handle)))
        return from_last_error();
    return {};
}

sys_result os_file_system::flush_folder_to_disk(const std::string& folder)
{
    const HANDLE opened =
        CreateFileW(widen(folder).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return from_last_error();
    const owned_file owned(from_handle(opened));
    if (!FlushFileBuffers(opened))
        return from_last_error();
    return {};
}

sys_result os_file_system::close(owned_file& file)
{
    const BOOL closed = CloseHandle(to_handle(file.handle));
    file.handle = -1;
    if (!closed)
        return sys_failed(errno_of(GetLastError()));
    return {};
}

void os_file_system::release(native_handle handle)
{
    close_unchecked(handle);
}

sys_result os_file_system::create_hidden_file(const std::string& folder, hidden_file& hidden)
{
    for (;;) {
        std::string name = partial_name(folder);
        // DELETE access, so that the file can be marked to go when its
        // last handle closes, and renamed through its handle: if the
        // process dies, the system removes it.
        const HANDLE made = CreateFileW(widen(name).c_str(), GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return from_last_error();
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

sys_result os_file_system::name_hidden_file(hidden_file& hidden, const std::string& target)
{
    // Renamed through its handle while still marked to be deleted, then
    // kept, then closed: a kill at any point on the way leaves the partial
    // name to the delete mark, or tvq.txt, still marked, to go with the
    // process, never a file that stays under a name it should not have
    // (but for the two unmarked attempts of rename_marked).
    const HANDLE file = to_handle(hidden.file.handle);
    const bool renamed = rename_marked(file, target);
    if (!renamed || !set_delete_on_close(file, false)) {
        const int error = errno_of(GetLastError());
        if (renamed)
            hidden.partial_name = target;   // marked, it goes with the handle
        discard_hidden_file(hidden);
        return sys_failed(error);
    }
    // Whole under its name. Windows reports a lost write to WriteFile and
    // FlushFileBuffers, never to CloseHandle, which fails only for a handle
    // that is not one: nothing the close says could undo the name.
    hidden.file = owned_file();
    hidden.partial_name.clear();
    return {};
}

sys_result os_file_system::discard_hidden_file(hidden_file& hidden)
{
    // Marked to go when closed: the close removes it. A file whose mark
    // was cleared is removed by name.
    const bool marked = hidden.file.is_open() && set_delete_on_close(to_handle(hidden.file.handle), true);
    hidden.file = owned_file();
    if (hidden.partial_name.empty() || marked) {
        hidden.partial_name.clear();
        return {};
    }
    if (!DeleteFileW(widen(hidden.partial_name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return sys_failed(errno_of(GetLastError()));
    hidden.partial_name.clear();
    return {};
}

void close_unchecked(native_handle handle)
{
    CloseHandle(to_handle(handle));
}

file_system& real_file_system()
{
    static os_file_system system;
    return system;
}

std::string folder_of(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos)
        return ".";
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// Wine leaves the volume of an inherited handle unknown; the file's own
// number then has to do.
bool same_file(const file_identity& a, const file_identity& b)
{
    return a.known && b.known && (a.volume == b.volume || a.volume == 0 || b.volume == 0) && a.high == b.high &&
           a.low == b.low;
}
