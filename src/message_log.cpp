#include "message_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "interruption.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Messages are formatted once and the same bytes go to each destination
// through the system's own write, with no stream buffer in between: a
// message is on the console and in tvq.log before log_printf returns, and
// a failed write is seen at once, with its reason.

namespace {

// The reason a destination stopped taking messages, 0 while it takes them.
int console_error = 0;
int log_error = 0;
int log_descriptor = -1;

#if defined(_WIN32)

const int console_descriptor = 1;

int write_bytes(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const int written = _write(descriptor, bytes.data(), static_cast<unsigned>(bytes.size()));
        if (written < 0) {
            // The C runtime calls a pipe whose reader has gone an invalid
            // argument; it is the same closed pipe as EPIPE elsewhere.
            const unsigned long reason = _doserrno;
            if (reason == ERROR_NO_DATA || reason == ERROR_BROKEN_PIPE || reason == ERROR_PIPE_NOT_CONNECTED)
                return EPIPE;
            return errno != 0 ? errno : EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// A console takes UTF-16, so that an argument quoted in a message shows
// the characters the user typed whatever the console's code page.
int write_to_console(HANDLE console, std::string_view text)
{
    std::wstring wide;
    try {
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        wide.resize(static_cast<std::size_t>(length));
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    const wchar_t* next = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, next, left, &written, nullptr))
            return EIO;
        next += written;
        left -= written;
    }
    return 0;
}

// Every "\n" goes out as CR LF, as a Windows text file has it.
int write_text(int descriptor, std::string_view text)
{
    HANDLE console = nullptr;
    DWORD mode = 0;
    if (descriptor == console_descriptor) {
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
        if (GetConsoleMode(handle, &mode))
            console = handle;
    }
    for (;;) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end);
        const int error = console != nullptr ? write_to_console(console, piece) : write_bytes(descriptor, piece);
        if (error != 0)
            return error;
        if (end == std::string_view::npos)
            return 0;
        if (const int e = console != nullptr ? write_to_console(console, "\r\n") : write_bytes(descriptor, "\r\n"))
            return e;
        text.remove_prefix(end + 1);
    }
}

int open_log_file()
{
    // Our own line ends: binary mode, so nothing is translated twice.
    _setmode(console_descriptor, _O_BINARY);
    return _open("tvq.log", _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int close_log_file(int descriptor)
{
    return _close(descriptor) == 0 ? 0 : errno;
}

struct file_identity {
    bool regular = false;
    ULONGLONG volume = 0;      // 0 when the system does not say
    FILE_ID_128 file{};
};

file_identity identify(int descriptor)
{
    if (descriptor < 0)
        return {};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return {};
    file_identity identity{true, 0, {}};
    FILE_ID_INFO id{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        identity.volume = id.VolumeSerialNumber;
        identity.file = id.FileId;
    } else if (GetFileInformationByHandle(handle, &information)) {
        identity.volume = information.dwVolumeSerialNumber;
        std::memcpy(identity.file.Identifier, &information.nFileIndexLow, sizeof information.nFileIndexLow);
        std::memcpy(identity.file.Identifier + 4, &information.nFileIndexHigh, sizeof information.nFileIndexHigh);
    } else {
        return {};
    }
    return identity;
}

// Wine leaves the volume of an inherited handle unknown; the file's own
// number then has to do.
bool same_regular_file(const file_identity& a, const file_identity& b)
{
    return a.regular && b.regular && (a.volume == b.volume || a.volume == 0 || b.volume == 0) &&
           std::memcmp(a.file.Identifier, b.file.Identifier, sizeof a.file.Identifier) == 0;
}

#else

const int console_descriptor = STDOUT_FILENO;

int write_text(int descriptor, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(descriptor, text.data(), text.size());
        if (written < 0) {
            // A signal that is not a request to stop (a resized window, a
            // stopped and continued job) only delays the message. A request
            // to stop gives up a write that blocks, so the run can end.
            if (errno == EINTR && !interrupted())
                continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
        // A pipe that took part of a long message and blocks on the rest:
        // a request to stop gives the rest up too.
        if (interrupted() && !text.empty())
            return EINTR;
    }
    return 0;
}

int open_log_file()
{
    // A standard descriptor that came closed would be taken by tvq.log,
    // and the console text would land in it. Each is held by /dev/null
    // instead; a closed standard output fails the run as any lost console
    // text does.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
            if (descriptor == console_descriptor)
                console_error = EBADF;
        }
    }
    // Not blocking: a FIFO named tvq.log that nobody reads is a log that
    // cannot be created, not a run that waits before its banner.
    const int descriptor = open("tvq.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (descriptor >= 0)
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

struct file_identity {
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

file_identity identify(int descriptor)
{
    struct stat status{};
    if (descriptor < 0 || fstat(descriptor, &status) != 0)
        return {};
    return {S_ISREG(status.st_mode), status.st_dev, status.st_ino};
}

bool same_regular_file(const file_identity& a, const file_identity& b)
{
    return a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

int close_log_file(int descriptor)
{
    return close(descriptor) == 0 ? 0 : errno;
}

#endif

// Notes that tvq.log lost text, and says so on the console, where it is
// the only place left to say it.
void log_failed(int error)
{
    log_error = error;
    char message[200];
    std::snprintf(message, sizeof message, "Cannot write tvq.log: %s\n", std::strerror(error));
    if (console_error == 0)
        console_error = write_text(console_descriptor, message);
}

// The message to the log, when the log is still taking messages; gives the
// log up when it fails.
void write_to_log(std::string_view text)
{
    if (log_descriptor < 0)
        return;
    const int error = write_text(log_descriptor, text);
    if (error == 0)
        return;
    close_log_file(log_descriptor);
    log_descriptor = -1;
    log_failed(error);
}

void write_message(std::string_view text)
{
    if (console_error == 0)
        console_error = write_text(console_descriptor, text);
    write_to_log(text);
}

}  // namespace

void open_log()
{
    log_descriptor = open_log_file();
}

void log_printf(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    // Most messages fit the small buffer; a long one (a long argument
    // quoted) takes the heap, and is cut short if the heap is empty.
    char small[1024];
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    std::string large;
    std::string_view text(small, length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), sizeof small - 1));
    if (length >= static_cast<int>(sizeof small)) {
        try {
            large.resize(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(large.data(), large.size(), format, again);
            text = std::string_view(large.data(), static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
        }
    }
    va_end(again);
    va_end(arguments);
    write_message(text);
}

const char* message_file_sharing(int descriptor)
{
    const file_identity file = identify(descriptor);
    if (same_regular_file(file, identify(console_descriptor)))
        return "standard output";
    if (same_regular_file(file, identify(2)))
        return "standard error";
    if (same_regular_file(file, identify(log_descriptor)))
        return "tvq.log";
    return nullptr;
}

bool close_log()
{
    // The way coreutils checks standard output at exit: lost console text
    // fails the run. A reader that went away (tvq 3 2 | head -1) is not a
    // failure: it chose to read no more. A write given up because the run
    // was interrupted is told by the interruption itself.
    const bool console_failed = console_error != 0 && console_error != EPIPE &&
                                !(console_error == EINTR && interrupted());
    if (console_failed) {
        char message[200];
        std::snprintf(message, sizeof message, "Cannot write standard output: %s\n", std::strerror(console_error));
        std::fputs(message, stderr);
        std::fflush(stderr);
        write_to_log(message);
    }
    if (log_descriptor >= 0) {
        const int error = close_log_file(log_descriptor);
        log_descriptor = -1;
        if (error != 0)
            log_failed(error);
    }
    return !console_failed && log_error == 0;
}
