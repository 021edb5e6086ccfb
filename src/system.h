// What tvq needs from the operating system, behind one small interface:
// files by name and by handle, the hidden file tvq.txt is written into,
// standard output and error, and the terminal. system_posix.cpp and
// system_win32.cpp implement it; CMake builds the one for the platform.
//
// One error convention throughout: a call that can fail returns a
// sys_result. A failure carries its reason as an errno value on both
// platforms (the Windows build maps the system's reasons onto them), so
// that a message reads the same wherever tvq runs. A call that can wait
// for somebody else (a write to a full pipe or a paused console, the open
// of a FIFO nobody reads) gives up once a stop is requested and says
// `stopped`: a request to stop is never taken for a failure, and a failure
// never for a request to stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
inline constexpr std::string_view platform_line_end = "\r\n";
#else
inline constexpr std::string_view platform_line_end = "\n";
#endif

struct sys_result {
    enum outcome { ok, failed, stopped };
    outcome how = ok;
    int error = 0;   // with `failed`: why, as an errno value

    bool is_ok() const { return how == ok; }
};

inline sys_result sys_failed(int error)
{
    return {sys_result::failed, error};
}

// The system's handle of an open file: a descriptor on POSIX, a HANDLE on
// Windows. -1 for none.
using native_handle = std::intptr_t;

// An open file that belongs to tvq; closed, unchecked, when it goes out of
// scope (only a run that already failed leaves one open). close_file
// closes it with its result checked.
struct owned_file {
    native_handle handle = -1;

    owned_file() = default;
    explicit owned_file(native_handle h) : handle(h) {}
    owned_file(owned_file&& other) noexcept : handle(other.handle) { other.handle = -1; }
    owned_file& operator=(owned_file&& other) noexcept;
    owned_file(const owned_file&) = delete;
    owned_file& operator=(const owned_file&) = delete;
    ~owned_file();

    bool is_open() const { return handle != -1; }
};

// ---- Files by name --------------------------------------------------------

enum class file_kind {
    missing,
    regular,
    directory,
    stream,   // a FIFO or a device: what is written goes to a reader, not a disk
};

// Which file a name or a handle stands for, to tell whether two are one.
struct file_identity {
    bool known = false;   // a regular file whose identity the system told
    std::uint64_t volume = 0;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

struct file_facts {
    file_kind kind = file_kind::missing;
    int error = 0;                // why it could not be looked at (not ENOENT)
    int write_error = 0;          // why this user may not write it, as an open for writing would decide; 0 if it may
    bool link = false;            // a symbolic link to be written through, not replaced (Windows)
    std::uint64_t freed = 0;      // bytes that replacing it frees: its blocks, when it has no other name
    file_identity identity;
    std::uint64_t size = 0;
    std::uint64_t changed = 0;    // when it last changed, to the system's finest: a file that takes a
                                  // reused identity is not the same file
};

// Where a write to `path` lands, in `target`: on POSIX `path` followed
// through its symbolic links (a link's target read relative to the link's
// folder); on Windows `path` itself. Fails, as an open would, where the
// system refuses to follow a link (another user's link in a folder anyone
// may write, such as /tmp, with fs.protected_symlinks).
sys_result follow_links(const std::string& path, std::string& target);

// The folder a path names a file in: "." for a bare name.
std::string folder_of(const std::string& path);

file_facts look_at(const std::string& path);

// The bytes this user may still write on the file system of `folder`;
// none when the system does not say.
std::optional<std::uint64_t> free_space(const std::string& folder);

// What remove_file_if_unchanged found.
enum class removal {
    removed,
    gone,       // nothing stood there any more
    another,    // another file, or a changed one, stood there: left alone
};

// Removes `path` if it is still the file `seen` describes, unchanged.
sys_result remove_file_if_unchanged(const std::string& path, const file_facts& seen, removal& what);

// ---- Open files -----------------------------------------------------------

// Opens `path` for writing without emptying it, creating it if missing.
// Opening a FIFO waits for its reader; a request to stop ends the wait.
sys_result open_for_writing(const std::string& path, owned_file& file);

// Writes every byte, retrying what the system took only in part, and
// gives up (`stopped`) once a request to stop has come and the system
// would not take the bytes at once. `written` counts the bytes taken.
sys_result write_all(native_handle handle, std::string_view bytes, std::uint64_t* written = nullptr);

sys_result empty_file(const owned_file& file);

// Forces what was written to the disk.
sys_result flush_to_disk(const owned_file& file);

// Forces the names in `folder` to the disk, a new name included.
sys_result flush_folder_to_disk(const std::string& folder);

// Closes with the result checked: a file system may report a lost write
// only now. A close interrupted by a signal has still closed the file.
sys_result close_file(owned_file& file);

file_identity identity_of(native_handle handle);

// Both are known, and are the same file.
bool same_file(const file_identity& a, const file_identity& b);

// ---- The hidden file tvq.txt is written into ------------------------------

// A file of this run's own in the folder of tvq.txt, that nobody takes for
// output: on Linux an unnamed file (O_TMPFILE) that vanishes with the
// process; where the file system has none, a dot name ending in .partial.
// On Windows a dot name ending in .partial, marked to be deleted when its
// last handle closes, so that the system removes it if the process dies.
struct hidden_file {
    owned_file file;
    std::string partial_name;   // the name it stands under meanwhile, if any
};

// Makes the hidden file in `folder`. Fails with EACCES, EPERM or EROFS
// when the folder takes no new file.
sys_result create_hidden_file(const std::string& folder, hidden_file& hidden);

// Closes the hidden file, checked, and gives it the name `target` in one
// step that replaces whatever stood there. On failure it is discarded.
sys_result name_hidden_file(hidden_file& hidden, const std::string& target);

// Discards the hidden file: removes its partial name, if it has one, and
// closes it, or leaves it to be closed with `hidden` (POSIX, where the name
// alone matters). Fails only when that name cannot be removed; it is kept
// then, for the message.
sys_result discard_hidden_file(hidden_file& hidden);

// ---- Standard streams and the terminal ------------------------------------

// 1 for standard output, 2 for standard error.
native_handle standard_handle(int which);

// Writes text to standard output or error (1 or 2); a console gets it in
// UTF-16, so that every character shows as typed.
sys_result write_standard(int which, std::string_view text);

// Opens tvq.log for messages, created if missing but not yet emptied (it
// may turn out to be a file that must not be), and written at its end, so
// that two runs in one folder interleave their messages rather than write
// over each other. A FIFO nobody reads is one that cannot be opened, not a
// reason to wait.
sys_result open_log_file(owned_file& file);

// Empties tvq.log, opened by open_log_file.
sys_result empty_log_file(const owned_file& file);

// Standard error is a terminal (on Windows: a console), and how many
// columns it has.
bool standard_error_is_terminal();
int terminal_columns();

// ---- Randomness -----------------------------------------------------------

// 64 bits from the system's random source (getrandom, or /dev/urandom
// where that call is missing, on Linux; BCryptGenRandom on Windows): the
// seed of a shuffle for which none was given.
sys_result random_seed(std::uint64_t& seed);

#if defined(_WIN32)
// The command line as typed, in UTF-16, turned into UTF-8. The narrow
// arguments Windows would hand to main pass through the ANSI code page,
// whose best fit turns characters such as a fullwidth digit or a minus
// sign into ASCII ones; in UTF-8 no character outside ASCII has a byte
// that reads as a digit, a sign or a switch prefix. Throws bad_alloc.
std::vector<std::string> utf8_arguments(int argc, wchar_t** wide_argv);
#endif
