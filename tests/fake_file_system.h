// An in-memory folder in the system's place, for output_file's unit tests:
// files by name, open handles, a hidden file with or without a name, the
// folder's turn as each platform keeps it, and faults on demand. Any call
// can fail with an errno or be cut short, counted over all calls or over
// one kind; a hook runs before every call, so that a test can change the
// folder between two calls, as another run would.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "system.h"

struct fake_file {
    std::string bytes;
    std::uint64_t id = 0;
    std::uint64_t changed = 0;
    int names = 0;                 // how many names it stands under
    file_kind kind = file_kind::regular;
    bool read_only = false;
    bool held_elsewhere = false;   // another program has it open
};

// How the folder's turn is kept: POSIX drops a lock with its last handle;
// a Windows mutex belongs to whoever took it until it is released, or
// until that process ends.
enum class lock_rules { posix, windows };

struct fake_file_system final : file_system {
    // ---- What the folder is like ------------------------------------------
    bool unnamed_files = true;
    bool takes_new_files = true;
    lock_rules locks = lock_rules::posix;
    // The process that makes the calls: a test plays two runs in turn.
    int process = 1;
    int look_error = 0;   // every look at a name fails with this, when set
    bool removals_allowed = true;   // false: another user's file in a sticky folder
    std::optional<disk_room> room = disk_room{std::uint64_t{1} << 40, 4096};

    // ---- Faults ---------------------------------------------------------------
    // The `fail_at`-th call (from 1) of kind `fail_call` (empty: any kind)
    // fails with `fail_error`, or is cut short when `cut_short` is set.
    int fail_at = 0;
    std::string fail_call;
    int fail_error = EIO;
    bool cut_short = false;
    // Runs before every call, with its kind.
    std::function<void(const std::string& call)> before_call;

    // ---- What happened ----------------------------------------------------------
    std::vector<std::string> calls;
    int all_calls = 0;   // the calls that can fail, this one included while the hook runs
    std::set<native_handle> open_handles;
    int lock_owner = 0;   // the process that holds the folder's turn; 0 for none
    int lock_taken = 0;
    int lock_waits = 0;   // tries that found it held by another process

    bool folder_locked() const { return lock_owner != 0; }

    // The process ends: the system takes back what it held.
    void end_process(int which)
    {
        if (lock_owner == which)
            lock_owner = 0;
    }

    // ---- The folder -------------------------------------------------------------
    std::map<std::string, std::shared_ptr<fake_file>> names;

    std::shared_ptr<fake_file> put(const std::string& name, const std::string& bytes)
    {
        auto file = std::make_shared<fake_file>();
        file->bytes = bytes;
        file->id = ++next_id;
        file->changed = ++clock;
        file->names = 1;
        if (const auto there = names.find(name); there != names.end())
            --there->second->names;
        names[name] = file;
        return file;
    }

    std::optional<std::string> contents(const std::string& name) const
    {
        const auto there = names.find(name);
        if (there == names.end())
            return std::nullopt;
        return there->second->bytes;
    }

    std::vector<std::string> listing() const
    {
        std::vector<std::string> all;
        for (const auto& [name, file] : names)
            all.push_back(name);
        return all;
    }

    // ---- The seam ---------------------------------------------------------------
    sys_result follow_links(const std::string& path, std::string& target) override
    {
        if (const sys_result entered = enter("follow_links"); !entered.is_ok())
            return entered;
        target = path;
        return {};
    }

    file_facts look_at(const std::string& path) override
    {
        note("look_at");
        file_facts facts;
        facts.error = look_error;
        if (look_error != 0)
            return facts;
        const auto there = names.find(path);
        if (there == names.end())
            return facts;
        const fake_file& file = *there->second;
        facts.kind = file.kind;
        if (file.kind != file_kind::regular)
            return facts;
        facts.write_error = file.read_only ? EACCES : 0;
        facts.other_names = file.names > 1;
        facts.blocks = (file.bytes.size() + 4095) / 4096 * 4096;
        facts.identity = {true, 1, 0, file.id};
        facts.size = file.bytes.size();
        facts.changed = file.changed;
        return facts;
    }

    std::optional<disk_room> room_on_disk(const std::string&) override
    {
        note("room_on_disk");
        return room;
    }

    blocks_back blocks_given_back(const std::string& path, const file_facts& seen) override
    {
        note("blocks_given_back");
        const auto there = names.find(path);
        blocks_back back{seen.blocks, false, there == names.end()};
        back.held_open = there != names.end() && there->second->held_elsewhere;
        return back;
    }

    sys_result remove(const std::string& path) override
    {
        if (const sys_result entered = enter("remove"); !entered.is_ok())
            return entered;
        const auto there = names.find(path);
        if (there == names.end())
            return sys_failed(ENOENT);
        if (!removals_allowed)
            return sys_failed(EPERM);
        --there->second->names;
        names.erase(there);
        return {};
    }

    sys_result lock_folder(const std::string&, int, folder_lock& lock) override
    {
        if (const sys_result entered = enter("lock_folder"); !entered.is_ok())
            return entered;
        if (lock_owner == process)
            return sys_failed(EDEADLK);   // taken twice: a test looks for this
        if (lock_owner != 0) {
            ++lock_waits;
            return sys_cut_short();   // waited its slice; still another's
        }
        lock_owner = process;
        ++lock_taken;
        lock = folder_lock(open_handle(nullptr, handle_kind::lock), this);
        return {};
    }

    void unlock_folder(native_handle lock) override
    {
        if (handles.count(lock) != 0 && lock_owner == handles.at(lock).process)
            lock_owner = 0;
        release(lock);
    }

    // A FIFO or a device, as it stands.
    sys_result open_for_writing(const std::string& path, owned_file& file) override
    {
        if (const sys_result entered = enter("open_for_writing"); !entered.is_ok())
            return entered;
        const auto there = names.find(path);
        if (there == names.end())
            return sys_failed(ENOENT);
        file = owned_file(open_handle(there->second, handle_kind::writing), this);
        return {};
    }

    sys_result open_for_reading(const std::string& path, owned_file& file) override
    {
        if (const sys_result entered = enter("open_for_reading"); !entered.is_ok())
            return entered;
        const auto there = names.find(path);
        if (there == names.end())
            return sys_failed(ENOENT);
        file = owned_file(open_handle(there->second, handle_kind::reading), this);
        return {};
    }

    sys_result read(native_handle handle, char* buffer, std::size_t size, std::size_t& got) override
    {
        got = 0;
        if (const sys_result entered = enter("read"); !entered.is_ok())
            return entered;
        open_file& open = handles.at(handle);
        const std::string& bytes = open.file->bytes;
        got = open.offset >= bytes.size() ? 0 : std::min(size, bytes.size() - open.offset);
        bytes.copy(buffer, got, open.offset);
        open.offset += got;
        return {};
    }

    sys_result write(native_handle handle, std::string_view bytes, std::size_t& taken) override
    {
        taken = 0;
        if (const sys_result entered = enter("write"); !entered.is_ok())
            return entered;
        open_file& open = handles.at(handle);
        std::string& contents = open.file->bytes;
        if (contents.size() < open.offset)
            contents.resize(open.offset);
        contents.replace(open.offset, bytes.size(), bytes);
        open.offset += bytes.size();
        open.file->changed = ++clock;
        taken = bytes.size();
        return {};
    }

    sys_result flush_to_disk(const owned_file&) override { return enter("flush_to_disk"); }

    sys_result flush_folder_to_disk(const std::string&) override { return enter("flush_folder_to_disk"); }

    // Closes whatever the outcome, as the system does.
    sys_result close(owned_file& file) override
    {
        const sys_result entered = enter("close");
        release(file.handle);
        file.handle = -1;
        return entered;
    }

    void release(native_handle handle) override
    {
        const auto open = handles.find(handle);
        if (open == handles.end())
            return;
        // A POSIX lock goes with its handle; a Windows mutex does not.
        if (open->second.kind == handle_kind::lock && locks == lock_rules::posix && lock_owner == open->second.process)
            lock_owner = 0;
        handles.erase(open);
        open_handles.erase(handle);
    }

    sys_result create_hidden_file(const std::string&, hidden_file& hidden) override
    {
        if (const sys_result entered = enter("create_hidden_file"); !entered.is_ok())
            return entered;
        if (!takes_new_files)
            return sys_failed(EACCES);
        auto file = std::make_shared<fake_file>();
        file->id = ++next_id;
        file->changed = ++clock;
        hidden.partial_name.clear();
        if (!unnamed_files) {
            hidden.partial_name = ".tvq-fake-" + std::to_string(file->id) + ".partial";
            names[hidden.partial_name] = file;
            file->names = 1;
        }
        hidden.file = owned_file(open_handle(file, handle_kind::writing), this);
        return {};
    }

    sys_result name_hidden_file(hidden_file& hidden, const std::string& target) override
    {
        const sys_result entered = enter("name_hidden_file");
        if (!entered.is_ok()) {
            discard_hidden_file(hidden);
            release(hidden.file.handle);
            hidden.file.handle = -1;
            return entered;
        }
        const std::shared_ptr<fake_file> file = handles.at(hidden.file.handle).file;
        release(hidden.file.handle);
        hidden.file.handle = -1;
        if (!hidden.partial_name.empty()) {
            names.erase(hidden.partial_name);
            hidden.partial_name.clear();
        } else {
            ++file->names;
        }
        if (const auto there = names.find(target); there != names.end())
            --there->second->names;
        names[target] = file;
        return {};
    }

    sys_result discard_hidden_file(hidden_file& hidden) override
    {
        if (hidden.partial_name.empty())
            return {};
        if (const sys_result entered = enter("discard_hidden_file"); !entered.is_ok())
            return entered;
        names.erase(hidden.partial_name);
        hidden.partial_name.clear();
        return {};
    }

private:
    enum class handle_kind { writing, reading, lock };
    struct open_file {
        std::shared_ptr<fake_file> file;
        handle_kind kind;
        std::size_t offset = 0;
        int process = 0;
    };
    std::map<native_handle, open_file> handles;
    native_handle next_handle = 1000;
    std::uint64_t next_id = 0;
    std::uint64_t clock = 0;
    std::map<std::string, int> counts;

    native_handle open_handle(std::shared_ptr<fake_file> file, handle_kind kind)
    {
        const native_handle handle = next_handle++;
        handles[handle] = {std::move(file), kind, 0, process};
        open_handles.insert(handle);
        return handle;
    }

    // A call that cannot fail: seen, and the hook run.
    void note(const std::string& call)
    {
        calls.push_back(call);
        if (before_call)
            before_call(call);
    }

    sys_result enter(const std::string& call)
    {
        ++all_calls;
        note(call);
        const int count = fail_call.empty() ? all_calls : (call == fail_call ? ++counts[call] : 0);
        if (fail_at == 0 || count != fail_at)
            return {};
        // What a signal can cut short: a call that may wait. Naming,
        // removing and closing do not wait (and a close cut short has
        // closed all the same).
        const bool may_wait =
            call != "name_hidden_file" && call != "discard_hidden_file" && call != "close" && call != "remove";
        if (cut_short)
            return may_wait ? sys_cut_short() : sys_result{};
        return sys_failed(fail_error);
    }
};
