// What tvq needs from the operating system, behind one small interface.
//
// tvq.txt's file operations go through `file_system`, a seam in the manner
// of a VFS: it carries primitives (look at a name, remove it, make, write
// and name a hidden file, take the folder's turn), and every decision made
// the same way on both platforms (whether the earlier tvq.txt is unchanged
// and may be removed, whether the output fits, when to try again) is made
// once, above it, in output_file and disk_room. Their unit tests put an
// in-memory folder in the system's place, one that can fail or cut short
// any call on demand (tests/fake_file_system.h). The real one is
// system_linux.cpp or system_win32.cpp, with the room on the disk and the
// folder's turn in units of their own (disk_room_*.cpp, folder_lock_*.cpp);
// the console and tvq.log (console.h) and the seed of a shuffle
// (random_seed.h) are plain functions beside it.
//
// One error convention throughout: a call that can fail returns a
// sys_result. A failure carries its reason as an errno value on both
// platforms (the Windows build maps the system's reasons onto them), so
// that a message reads the same wherever tvq runs. A call that may wait
// for another program (the open of a FIFO, a write to a pipe, a turn) and
// that a signal cut short (EINTR), or that a console event cancelled
// (ERROR_OPERATION_ABORTED), or that waited its time without an answer
// (a turn), says `cut_short`: whether that means "make it again" or "stop"
// is for the run to decide (retry(), below), which knows whether it was
// asked to stop. Nothing here asks. A call that waits for nobody (a look
// at a name, a removal, a rename) is made again at once when cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The reason follow_links gives when a link changed while it was followed,
// which no errno value says.
inline constexpr int link_changed_error = -1;

inline sys_result sys_failed(int error)
{
    return {sys_result::failed, error};
}

inline sys_result sys_cut_short()
{
    return {sys_result::cut_short, 0};
}

// Makes `call` (returning a sys_result) again for as long as it is cut
// short, unless `may_stop` and a request to stop has come: then the last
// answer, cut short, is returned for the run to stop on.
template <typename Call>
sys_result retry(Call call, bool (*asked_to_stop)(), bool may_stop = true)
{
    for (;;) {
        const sys_result result = call();
        if (result.how != sys_result::cut_short || (may_stop && asked_to_stop()))
            return result;
    }
}

// The system's handle of an open file: a descriptor on POSIX, a HANDLE on
// Windows. -1 for none.
using native_handle = std::intptr_t;

// Closes a handle without looking at the result: for files a run that
// already failed leaves open, and for files only read.
void close_unchecked(native_handle handle);

struct file_system;

// How each kind of handle below is given back, unchecked, to the file
// system that gave it (none: the real one's file, closed).
void release_file(file_system* owner, native_handle handle);
void release_lock(file_system* owner, native_handle handle);

// A handle of the system's that belongs to tvq, given back when it goes out
// of scope.
template <void (*give_back)(file_system*, native_handle)>
struct held_handle {
    native_handle handle = -1;
    file_system* owner = nullptr;

    held_handle() = default;
    explicit held_handle(native_handle h, file_system* by = nullptr) : handle(h), owner(by) {}
    held_handle(held_handle&& other) noexcept : handle(std::exchange(other.handle, -1)), owner(other.owner) {}
    held_handle& operator=(held_handle&& other) noexcept
    {
        if (this != &other) {
            const held_handle dropped(std::move(*this));
            handle = std::exchange(other.handle, -1);
            owner = other.owner;
        }
        return *this;
    }
    held_handle(const held_handle&) = delete;
    held_handle& operator=(const held_handle&) = delete;
    ~held_handle()
    {
        if (handle != -1)
            give_back(owner, handle);
    }

    bool is_open() const { return handle != -1; }
};

// An open file: only a run that already failed leaves one to be closed
// unchecked; file_system's close closes it with its result checked.
using owned_file = held_handle<release_file>;

// A folder's turn at the name tvq.txt, given back by the file system that
// gave it (on Windows a mutex must be released, not only closed, or it
// stays taken until the process ends).
using folder_lock = held_handle<release_lock>;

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

// A file tvq.txt must not be, and its name for a message: where the
// messages go ("standard output", "tvq.log"), or a part a join reads.
struct kept_apart {
    file_identity identity;
    std::string name;
};

struct file_facts {
    file_kind kind = file_kind::missing;
    int error = 0;                // why it could not be looked at (not ENOENT)
    int write_error = 0;          // why this user may not write it, as an open for writing would decide; 0 if it may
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

// What removing a file would give back.
struct blocks_back {
    std::uint64_t bytes = 0;   // its blocks that no other file shares
    bool held_open = false;    // another program holds it open: removing it gives back nothing
    bool unknown = false;      // whether another program holds it open cannot be told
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

    // Where a write to `path` lands, in `target`: `path` followed through
    // its symbolic links. Fails, as an open would, where the system refuses
    // to follow a link (another user's link in a folder anyone may write,
    // such as /tmp, with fs.protected_symlinks), and with
    // link_changed_error when a link changed while it was followed.
    virtual sys_result follow_links(const std::string& path, std::string& target) = 0;

    virtual file_facts look_at(const std::string& path) = 0;

    // The room on the file system of `folder`; none when it does not say
    // (ramfs and some FUSE ones report no blocks at all).
    virtual std::optional<disk_room> room_on_disk(const std::string& folder) = 0;

    // What removing `path`, the file `seen`, would give back to its disk:
    // its blocks that no other file shares (a copy that shares blocks, as
    // cp --reflink makes on XFS or btrfs, keeps them), and whether another
    // program holds it open, which keeps them all.
    virtual blocks_back blocks_given_back(const std::string& path, const file_facts& seen) = 0;

    virtual sys_result remove(const std::string& path) = 0;

    // Takes the turn two tvq runs in one folder share while they look at,
    // remove and give the name tvq.txt, waiting up to `milliseconds` for
    // another run to give it back: cut short when it did not, or when a
    // signal came. Fails with ENOLCK where the file system has no locks.
    // The system gives it back when the process dies, so no turn outlives
    // its run.
    virtual sys_result lock_folder(const std::string& folder, int milliseconds, folder_lock& lock) = 0;
    virtual void unlock_folder(native_handle lock) = 0;

    // Opens `path` for writing as it stands: a FIFO (waiting for its
    // reader) or a device.
    virtual sys_result open_for_writing(const std::string& path, owned_file& file) = 0;

    virtual sys_result open_for_reading(const std::string& path, owned_file& file) = 0;

    // One read of up to `size` bytes; `got` 0 at the end of the file.
    virtual sys_result read(native_handle handle, char* buffer, std::size_t size, std::size_t& got) = 0;

    // One write: takes all of `bytes` or a part (`taken`), a pipe's way.
    virtual sys_result write(native_handle handle, std::string_view bytes, std::size_t& taken) = 0;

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

// The operating system itself. Each platform's units define its methods:
// the file operations in system_linux.cpp (system_win32.cpp), the room on
// the disk in disk_room_linux.cpp (disk_room_win32.cpp), the folder's turn
// in folder_lock_posix.cpp (folder_lock_win32.cpp).
struct os_file_system final : file_system {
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

file_system& real_file_system();

inline void release_file(file_system* owner, native_handle handle)
{
    if (owner != nullptr)
        owner->release(handle);
    else
        close_unchecked(handle);
}

inline void release_lock(file_system* owner, native_handle handle)
{
    owner->unlock_folder(handle);
}

// The folder a path names a file in: "." for a bare name.
std::string folder_of(const std::string& path);
