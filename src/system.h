// What tvq needs from the operating system, behind one small interface.
// system_posix.cpp and system_win32.cpp implement it; CMake builds the one
// for the platform.
//
// tvq.txt's file operations go through `file_system`, a seam in the manner
// of a VFS: output_file calls the system through it, and its unit tests
// put an in-memory folder in the system's place, one that can fail or cut
// short any call on demand. The real one's looks at the room on the disk
// (disk_room.h) and its locks between runs (run_locks.h) have units of
// their own; the console and tvq.log (console.h) and the seed of a
// shuffle (random_seed.h) are plain functions beside it.
//
// One error convention throughout: a call that can fail returns a
// sys_result. A failure carries its reason as an errno value on both
// platforms (the Windows build maps the system's reasons onto them), so
// that a message reads the same wherever tvq runs. A call that may wait
// for another program (the open of a FIFO, a write to a pipe, a lock) and
// that a signal cut short (EINTR), or that a console event cancelled
// (ERROR_OPERATION_ABORTED), says `cut_short`: whether that means "make it
// again" or "stop" is for the run to decide, which knows whether it was
// asked to stop. Nothing here asks. A call that waits for nobody (a look
// at a name, a removal, a rename) is made again at once when cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#if defined(_WIN32)
inline constexpr std::string_view platform_line_end = "\r\n";
#else
inline constexpr std::string_view platform_line_end = "\n";
#endif

struct sys_result {
    enum outcome { ok, failed, cut_short };
    outcome how = ok;
    int error = 0;   // with `failed`: why, as an errno value

    bool is_ok() const { return how == ok; }
};

inline sys_result sys_failed(int error)
{
    return {sys_result::failed, error};
}

inline sys_result sys_cut_short()
{
    return {sys_result::cut_short, 0};
}

// The system's handle of an open file: a descriptor on POSIX, a HANDLE on
// Windows. -1 for none.
using native_handle = std::intptr_t;

// Closes a handle without looking at the result: for files a run that
// already failed leaves open, and for files only read.
void close_unchecked(native_handle handle);

struct file_system;

// An open file that belongs to tvq, closed, unchecked, when it goes out of
// scope (only a run that already failed leaves one open); file_system's
// close closes it with its result checked. `owner` is the file system
// that opened it, none for the real one.
struct owned_file {
    native_handle handle = -1;
    file_system* owner = nullptr;

    owned_file() = default;
    explicit owned_file(native_handle h, file_system* by = nullptr) : handle(h), owner(by) {}
    owned_file(owned_file&& other) noexcept : handle(other.handle), owner(other.owner) { other.handle = -1; }
    owned_file& operator=(owned_file&& other) noexcept;
    owned_file(const owned_file&) = delete;
    owned_file& operator=(const owned_file&) = delete;
    ~owned_file();

    bool is_open() const { return handle != -1; }
};

// ---- What a name stands for -----------------------------------------------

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

// Both are known, and are the same file.
bool same_file(const file_identity& a, const file_identity& b);

struct file_facts {
    file_kind kind = file_kind::missing;
    int error = 0;                // why it could not be looked at (not ENOENT)
    int write_error = 0;          // why this user may not write it, as an open for writing would decide; 0 if it may
    bool link = false;            // a symbolic link to be written through, not replaced (Windows)
    bool other_names = false;     // hard links: removing this name frees nothing
    std::uint64_t blocks = 0;     // bytes its blocks take on the disk
    file_identity identity;       // of a regular file or a folder
    std::uint64_t size = 0;
    std::uint64_t changed = 0;    // when it last changed, to the system's finest: a file that takes a
                                  // reused identity is not the same file
};

// `now` shows the file `seen` described, unchanged: the same file, last
// changed at the same instant (an identity freed by a removal is soon
// given to a new file, which the time tells apart), of the same size.
inline bool unchanged(const file_facts& seen, const file_facts& now)
{
    return same_file(seen.identity, now.identity) && now.changed == seen.changed && now.size == seen.size;
}

// The room a file system gives this user: its free bytes, and the size of
// the blocks it hands out.
struct disk_room {
    std::uint64_t free = 0;
    std::uint64_t block = 0;
};

// What removing or emptying a file gives back.
struct blocks_back {
    std::uint64_t bytes = 0;
    bool held_open = false;   // another program holds it open: removing it gives back nothing
    bool unknown = false;     // whether another program holds it open cannot be told
};

// What remove_if_unchanged found.
enum class removal {
    removed,
    gone,       // nothing stood there any more
    another,    // another file, or a changed one, stood there: left alone
};

// The hidden file tvq.txt is written into: a file of this run's own in the
// folder of tvq.txt, that nobody takes for output. On Linux an unnamed
// file (O_TMPFILE) that vanishes with the process; where the file system
// has none, a dot name ending in .partial. On Windows a dot name ending in
// .partial, marked to be deleted when its last handle closes, so that the
// system removes it if the process dies.
struct hidden_file {
    owned_file file;
    std::string partial_name;   // the name it stands under meanwhile, if any
};

// ---- The seam under tvq.txt -----------------------------------------------

struct file_system {
    virtual ~file_system() = default;

    // Where a write to `path` lands, in `target`: on POSIX `path` followed
    // through its symbolic links (a link's target read relative to the
    // link's folder); on Windows `path` itself. Fails, as an open would,
    // where the system refuses to follow a link (another user's link in a
    // folder anyone may write, such as /tmp, with fs.protected_symlinks).
    virtual sys_result follow_links(const std::string& path, std::string& target) = 0;

    virtual file_facts look_at(const std::string& path) = 0;

    // The room on the file system of `folder`; none when it does not say
    // (ramfs and some FUSE ones report no blocks at all).
    virtual std::optional<disk_room> room_on_disk(const std::string& folder) = 0;

    // What removing `path`, the file `seen`, would give back to its disk:
    // its blocks that no other file shares (a copy that shares blocks, as
    // cp --reflink or copy_file_range makes on XFS or btrfs, keeps them),
    // and none while another program holds it open. `emptied` asks instead
    // what emptying it in place gives back, whoever holds it open.
    virtual blocks_back blocks_given_back(const std::string& path, const file_facts& seen, bool emptied) = 0;

    // True when another run holds the lock that writing `path` in place
    // takes (lock_file): it must not be removed or replaced meanwhile.
    virtual bool written_in_place_elsewhere(const std::string& path) = 0;

    // Removes `path` if it is still the file `seen` describes, unchanged.
    virtual sys_result remove_if_unchanged(const std::string& path, const file_facts& seen, removal& what) = 0;

    // Takes the lock that two tvq runs in one folder share while they look
    // at, remove and give the name tvq.txt, waiting for it while another
    // run holds it (microseconds). Held while `lock` is open; the system
    // drops it when the process dies, so no lock outlives its run.
    virtual sys_result lock_folder(const std::string& folder, owned_file& lock) = 0;

    // Opens `path` for writing without emptying it, creating it if missing.
    // Opening a FIFO waits for its reader.
    virtual sys_result open_for_writing(const std::string& path, owned_file& file) = 0;

    virtual sys_result open_for_reading(const std::string& path, owned_file& file) = 0;

    // Takes an exclusive lock on an open file at once, for as long as it
    // stays open; fails with EWOULDBLOCK when another process holds one.
    virtual sys_result lock_file(const owned_file& file) = 0;

    // One write: takes all of `bytes` or a part (`taken`), a pipe's way.
    virtual sys_result write(native_handle handle, std::string_view bytes, std::size_t& taken) = 0;

    // Copies up to `bytes` from the current place in `from` to `to`, in one
    // step or a few; `copied` tells how many went. Where the file system can,
    // the copy shares the blocks instead of moving them.
    virtual sys_result copy(native_handle from, native_handle to, std::uint64_t bytes, std::uint64_t& copied) = 0;

    virtual sys_result empty(const owned_file& file) = 0;

    // Forces what was written to the disk.
    virtual sys_result flush_to_disk(const owned_file& file) = 0;

    // Forces the names in `folder` to the disk, a new name included.
    virtual sys_result flush_folder_to_disk(const std::string& folder) = 0;

    // Closes with the result checked: a file system may report a lost write
    // only now. A close cut short by a signal has still closed the file.
    virtual sys_result close(owned_file& file) = 0;

    // Closes a handle of this file system's, unchecked (owned_file's end).
    virtual void release(native_handle handle) = 0;

    // Makes the hidden file in `folder`. Fails with EACCES, EPERM or EROFS
    // when the folder takes no new file.
    virtual sys_result create_hidden_file(const std::string& folder, hidden_file& hidden) = 0;

    // Closes the hidden file, checked, and gives it the name `target` in one
    // step that replaces whatever stood there. On failure it is discarded.
    virtual sys_result name_hidden_file(hidden_file& hidden, const std::string& target) = 0;

    // Discards the hidden file: removes its partial name, if it has one, and
    // closes it, or leaves it to be closed with `hidden` (POSIX, where the
    // name alone matters). Fails only when that name cannot be removed; it
    // is kept then, for the message.
    virtual sys_result discard_hidden_file(hidden_file& hidden) = 0;
};

// The operating system itself.
file_system& real_file_system();

inline owned_file& owned_file::operator=(owned_file&& other) noexcept
{
    if (this != &other) {
        owned_file dropped(handle, owner);
        handle = other.handle;
        owner = other.owner;
        other.handle = -1;
    }
    return *this;
}

inline owned_file::~owned_file()
{
    if (handle == -1)
        return;
    if (owner != nullptr)
        owner->release(handle);
    else
        close_unchecked(handle);
}

// The folder a path names a file in: "." for a bare name.
std::string folder_of(const std::string& path);

// Reads a whole file of text, of at most `most` bytes (EFBIG past that).
sys_result read_text_file(const std::string& path, std::string& text, std::size_t most);
