// tvq.txt's life against an in-memory folder: every ending the folder can
// provoke, every call failing in turn, and the messages each ending gives.
// The real-process tests keep what needs a real process: signals, Wine,
// FUSE, mounts, and runs side by side.

#include "output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "disk_room.h"
#include "ending.h"
#include "fake_file_system.h"
#include "message_log.h"

namespace {

// The one flag behind asked_to_stop; before_call hooks set it to stand for a request to stop
// mid-run, and it outlives every fake folder, so each run resets it before and after.
bool stop_requested = false;

// Given to output_file as its asked_to_stop hook, so the code under test sees the flag at whatever
// points it polls.
bool asked_to_stop()
{
    return stop_requested;
}

// Their concatenation is exactly `whole`, which is how what_stands tells a complete run; each
// chunk is 8 bytes, 24 in all.
const std::vector<std::string> three_chunks = {"1 1\n1 2\n", "2 1\n2 2\n", "3 1\n3 2\n"};
const std::string whole = "1 1\n1 2\n2 1\n2 2\n3 1\n3 2\n";
// Put in tvq.txt before most runs to stand for a previous run's output; what_stands recognises it
// to tell whether the earlier file survived.
const std::string earlier = "earlier output\n";

// Per-case knobs for run_output; the defaults give a plain three-chunk run with no syncing, no
// join and nothing kept apart.
struct run_settings {
    std::vector<std::string> chunks = three_chunks;
    // Passed to finish_output; a synced run must call flush_to_disk before naming and
    // flush_folder_to_disk after.
    bool to_disk = false;
    bool join = false;   // the earlier tvq.txt kept until the new one is named
    // Passed to open_output; one case lists the earlier tvq.txt's id under the name tvq.log, and
    // that run must end as kind::shared with the earlier file kept.
    std::vector<kept_apart> apart;
};

// Goes through tvq.txt's life as a run does: looked at, room checked,
// written chunk by chunk, named, or discarded at the first failure.
output_state run_output(fake_file_system& folder, const run_settings& settings = {})
{
    output_file output(folder);
    output.asked_to_stop = asked_to_stop;
    output.keep_earlier_until_named = settings.join;
    // The size open_output checks the disk's room for; with three_chunks it is 24.
    wide_count bytes = 0;
    for (const std::string& chunk : settings.chunks)
        bytes += chunk.size();
    // When opening fails, nothing has been made, so the state is returned as it stands and no
    // discard is called.
    if (!open_output(output, settings.apart, bytes, true))
        return output.state;
    // The first failing write ends the loop; the state is then not ok, so finish_output is skipped
    // and discard_output runs.
    for (const std::string& chunk : settings.chunks)
        if (!write_output(output, chunk))
            break;
    // finish_output can itself fail after the file is named, for instance when the folder cannot
    // be flushed, so the check below is made again rather than folded into an else.
    if (output.state.ok())
        finish_output(output, settings.to_disk);
    // Runs after any failure, including one after naming; the "synced, the folder cannot be" case
    // expects the whole file still to stand then.
    if (!output.state.ok())
        discard_output(output);
    return output.state;
}

// What tvq.txt holds afterwards.
enum class outcome { whole, earlier, absent, empty };

// Anything other than the whole run or the earlier text must be empty; other contents fail the
// EXPECT and are still reported as empty.
outcome what_stands(const fake_file_system& folder)
{
    const std::optional<std::string> now = folder.contents("tvq.txt");
    if (!now)
        return outcome::absent;
    if (*now == whole)
        return outcome::whole;
    if (*now == earlier)
        return outcome::earlier;
    EXPECT_EQ(*now, "") << "tvq.txt is neither whole, nor the earlier one, nor empty";
    return outcome::empty;
}

using kind = output_cause::kind;

// set_up prepares the folder and the settings; cause, left_standing and earlier are checked for
// every case, step and error only when the cause is kind::failed.
struct ending_case {
    const char* name;
    std::function<void(fake_file_system&, run_settings&)> set_up;
    kind cause;
    outcome left_standing;
    earlier_output earlier;
    output_step step = output_step::writing;
    int error = 0;
    // True only where the partial file's name cannot be removed; state.left_name must then be
    // non-empty, and that one name may stay in the listing.
    bool partial_left = false;
};

// Every row of how a run ends that a folder can provoke, and what it leaves.
TEST(OutputFile, EachEndingLeavesWhatItSays)
{
    // Returns what put returns, so a case can set flags such as read_only or held_elsewhere on the
    // earlier file it made.
    const auto with_earlier = [](fake_file_system& folder) { return folder.put("tvq.txt", earlier); };
    // Sets the stop flag just before the nth call of the given name; seen counts those calls
    // inside the mutable lambda.
    const auto stop_at = [](fake_file_system& folder, const char* call, int nth) {
        folder.before_call = [&folder, call, nth, seen = 0](const std::string& now) mutable {
            if (now == call && ++seen == nth)
                stop_requested = true;
            (void)folder;
        };
    };
    // In the fake, fail_call with fail_at makes the nth call of that name fail with fail_error,
    // and before_call runs before every call with its name.
    const std::vector<ending_case> cases = {
        {"finishes, over an earlier one", [&](auto& f, auto&) { with_earlier(f); }, kind::done, outcome::whole,
         earlier_output::removed},
        {"finishes, no earlier one", [](auto&, auto&) {}, kind::done, outcome::whole, earlier_output::none},
        {"finishes without unnamed files",
         [&](auto& f, auto&) {
             with_earlier(f);
             // Without unnamed files the run works through a named partial file; the listing check
             // at the end still allows nothing but tvq.txt.
             f.unnamed_files = false;
         },
         kind::done, outcome::whole, earlier_output::removed},
        {"finishes with no lines", [](auto&, auto& s) { s.chunks.clear(); }, kind::done, outcome::empty,
         earlier_output::none},
        {"a folder named tvq.txt", [](auto& f, auto&) { f.put("tvq.txt", "")->kind = file_kind::directory; },
         kind::failed, outcome::empty, earlier_output::none, output_step::creating, EISDIR},
        {"tvq.txt cannot be looked at", [&](auto& f, auto&) { with_earlier(f), f.look_error = EIO; }, kind::failed,
         outcome::earlier, earlier_output::none, output_step::creating, EIO},
        {"a read-only earlier one", [&](auto& f, auto&) { with_earlier(f)->read_only = true; }, kind::failed,
         outcome::earlier, earlier_output::kept, output_step::creating, EACCES},
        {"the earlier one is tvq.log",
         [&](auto& f, auto& s) { s.apart = {{{true, 1, 0, with_earlier(f)->id}, "tvq.log"}}; }, kind::shared,
         outcome::earlier, earlier_output::kept},
        {"no room", [](auto& f, auto&) { f.room = disk_room{100, 4096}; }, kind::no_room, outcome::absent,
         earlier_output::none},
        {"room only once the earlier one goes",
         [&](auto& f, auto&) {
             with_earlier(f);
             // Five 4096-byte blocks free: per the case, too few on their own but enough once the
             // earlier file's room is counted; the next two cases take that room away.
             f.room = disk_room{4096 * 5, 4096};
         },
         kind::done, outcome::whole, earlier_output::removed},
        {"room only once the earlier one goes, but another program holds it open",
         [&](auto& f, auto&) {
             // Another program holds the earlier file open, so removing its name would free
             // nothing; the room check must not count it, and the run ends short of room with the
             // earlier file kept.
             with_earlier(f)->held_elsewhere = true;
             f.room = disk_room{4096 * 5, 4096};
         },
         kind::no_room, outcome::earlier, earlier_output::kept},
        {"room only once the earlier one goes, but another name keeps it",
         [&](auto& f, auto&) {
             // A second name, with the file's name count set to 2, so removing tvq.txt would not
             // free its blocks either.
             f.names["other.txt"] = with_earlier(f);
             f.names["other.txt"]->names = 2;
             f.room = disk_room{4096 * 5, 4096};
         },
         kind::no_room, outcome::earlier, earlier_output::kept},
        {"a full disk part way",
         [&](auto& f, auto&) {
             with_earlier(f);
             // The first chunk goes through and the second fails; by then the earlier file was
             // removed, so nothing stands under the name.
             f.fail_call = "write", f.fail_at = 2, f.fail_error = ENOSPC;
         },
         kind::failed, outcome::absent, earlier_output::removed, output_step::writing, ENOSPC},
        {"a lost write told at the naming",
         [&](auto& f, auto&) {
             with_earlier(f);
             // No fail_error is set, yet the expected cause is the writing step with EIO, not a
             // naming step.
             f.fail_call = "name_hidden_file", f.fail_at = 1;
         },
         kind::failed, outcome::absent, earlier_output::removed, output_step::writing, EIO},
        {"stopped part way",
         [&](auto& f, auto&) {
             with_earlier(f);
             // The stop comes as the first chunk is written, after the earlier file was removed,
             // so nothing stands.
             stop_at(f, "write", 1);
         },
         kind::stopped, outcome::absent, earlier_output::removed},
        {"stopped before the first line",
         [&](auto& f, auto&) {
             with_earlier(f);
             // The stop comes at the room check, before anything is touched, so the earlier file
             // must be reported kept.
             stop_at(f, "room_on_disk", 1);
         },
         kind::stopped, outcome::earlier, earlier_output::kept},
        {"stopped before the first line, the earlier one gone meanwhile",
         [&](auto& f, auto&) {
             with_earlier(f);
             // The name vanishes at the same moment as the stop, so the run must report the
             // earlier file gone rather than kept.
             f.before_call = [&f](const std::string& call) {
                 if (call == "room_on_disk") {
                     f.names.erase("tvq.txt");
                     stop_requested = true;
                 }
             };
         },
         kind::stopped, outcome::absent, earlier_output::gone},
        {"stopped before the first line, another run's output named meanwhile",
         [&](auto& f, auto&) {
             with_earlier(f);
             // Another run's complete output takes the name meanwhile; the stopped run must leave
             // it standing and report it replaced.
             f.before_call = [&f](const std::string& call) {
                 if (call == "room_on_disk") {
                     f.put("tvq.txt", whole);
                     stop_requested = true;
                 }
             };
         },
         kind::stopped, outcome::whole, earlier_output::replaced},
        {"another run named its output before this one began",
         [&](auto& f, auto&) {
             with_earlier(f);
             // done makes the other run's output appear only once, at the first hidden file's
             // creation; the stop then comes at the first write.
             f.before_call = [&f, done = false](const std::string& call) mutable {
                 if (call == "create_hidden_file" && !done) {
                     done = true;
                     f.put("tvq.txt", whole);
                 }
                 if (call == "write")
                     stop_requested = true;
             };
         },
         kind::stopped, outcome::whole, earlier_output::replaced},
        {"the earlier one removed by another program as this one removes it",
         [&](auto& f, auto&) {
             with_earlier(f);
             // The name is erased just before this run's own removal, which then finds nothing;
             // the run still finishes whole and reports the earlier file gone.
             f.before_call = [&f](const std::string& call) {
                 if (call == "remove")
                     f.names.erase("tvq.txt");
             };
         },
         kind::done, outcome::whole, earlier_output::gone},
        {"the earlier one removed by another program before this one began",
         [&](auto& f, auto&) {
             with_earlier(f);
             f.before_call = [&f](const std::string& call) {
                 // The name vanishes before the hidden file is made, and the stop at the first
                 // write leaves nothing standing.
                 if (call == "create_hidden_file")
                     f.names.erase("tvq.txt");
                 if (call == "write")
                     stop_requested = true;
             };
         },
         kind::stopped, outcome::absent, earlier_output::gone},
        {"a folder that takes no new file: refused, the earlier one left as it was",
         [&](auto& f, auto&) {
             with_earlier(f);
             // Creation is refused with EACCES before anything is removed, so the earlier file
             // stays.
             f.takes_new_files = false;
         },
         kind::failed, outcome::earlier, earlier_output::kept, output_step::creating, EACCES},
        {"an earlier one that may not be removed: refused, left as it was",
         [&](auto& f, auto&) {
             with_earlier(f);
             // The earlier file cannot be removed, so the run fails at the replacing step with
             // EPERM and leaves it.
             f.removals_allowed = false;
         },
         kind::failed, outcome::earlier, earlier_output::kept, output_step::replacing, EPERM},
        {"the same without unnamed files: the partial name goes too",
         [&](auto& f, auto&) {
             with_earlier(f);
             f.removals_allowed = false;
             // Without unnamed files a partial name exists at that point; partial_left is false,
             // so the listing check requires it gone.
             f.unnamed_files = false;
         },
         kind::failed, outcome::earlier, earlier_output::kept, output_step::replacing, EPERM},
        {"a file system without locks goes without",
         [&](auto& f, auto&) {
             with_earlier(f);
             // ENOLCK means the file system has no locks: the run goes on without one and
             // finishes, whereas EMFILE in the next case fails it at taking_turn.
             f.fail_call = "lock_folder", f.fail_at = 1, f.fail_error = ENOLCK;
         },
         kind::done, outcome::whole, earlier_output::removed},
        {"a lock that fails for another reason is said",
         [&](auto& f, auto&) {
             with_earlier(f);
             f.fail_call = "lock_folder", f.fail_at = 1, f.fail_error = EMFILE;
         },
         kind::failed, outcome::earlier, earlier_output::kept, output_step::taking_turn, EMFILE},
        {"a join keeps the earlier one until its own is named",
         [&](auto& f, auto& s) {
             with_earlier(f);
             s.join = true;
             // A join must not remove the earlier file before naming: it still holds the earlier
             // text just as the hidden file is about to be named.
             f.before_call = [&f](const std::string& call) {
                 if (call == "name_hidden_file") {
                     EXPECT_EQ(f.contents("tvq.txt"), earlier);
                 }
             };
         },
         kind::done, outcome::whole, earlier_output::kept},
        {"a join that fails part way leaves the earlier one as it was",
         [&](auto& f, auto& s) {
             with_earlier(f);
             s.join = true;
             // A join's earlier file is never removed before naming, so a failed write leaves it
             // standing, unlike "a full disk part way".
             f.fail_call = "write", f.fail_at = 2, f.fail_error = ENOSPC;
         },
         kind::failed, outcome::earlier, earlier_output::kept, output_step::writing, ENOSPC},
        {"a join that needs the earlier one's room",
         [&](auto& f, auto& s) {
             with_earlier(f);
             s.join = true;
             // A join keeps the earlier file until the end, so its room cannot be counted and the
             // same five blocks are too few.
             f.room = disk_room{4096 * 5, 4096};
         },
         kind::no_room, outcome::earlier, earlier_output::kept},
        {"the partial name cannot be removed",
         [&](auto& f, auto&) {
             with_earlier(f);
             f.unnamed_files = false;
             // The discard failure is armed only once writing begins, together with the stop, so
             // the partial name is left and the stopped state carries no error.
             f.before_call = [&f](const std::string& call) {
                 if (call == "write") {
                     f.fail_call = "discard_hidden_file", f.fail_at = 1, f.fail_error = EBUSY;
                     stop_requested = true;
                 }
             };
         },
         kind::stopped, outcome::absent, earlier_output::removed, output_step::writing, 0, true},
        {"synced, the folder cannot be",
         [&](auto& f, auto& s) {
             with_earlier(f);
             s.to_disk = true;
             // With no fail_error the expected error is EIO; the failure comes after naming, so
             // the whole file stands and the earlier one is already removed.
             f.fail_call = "flush_folder_to_disk", f.fail_at = 1;
         },
         kind::failed, outcome::whole, earlier_output::removed, output_step::forcing_name, EIO},
        {"a FIFO: its reader gets the lines", [](auto& f, auto&) { f.put("tvq.txt", "")->kind = file_kind::stream; },
         kind::done, outcome::whole, earlier_output::none},
    };
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before set_up, whose hooks may set it, and again after the run so a stop does not
        // leak into the next case.
        stop_requested = false;
        fake_file_system folder;
        run_settings settings;
        c.set_up(folder, settings);
        const output_state state = run_output(folder, settings);
        stop_requested = false;
        EXPECT_EQ(state.cause.how, c.cause);
        EXPECT_EQ(what_stands(folder), c.left_standing);
        EXPECT_EQ(state.earlier, c.earlier);
        EXPECT_EQ(!state.left_name.empty(), c.partial_left);
        if (c.cause == kind::failed) {
            EXPECT_EQ(state.cause.step, c.step);
            EXPECT_EQ(state.cause.error, c.error);
        }
        // Whatever the ending, every handle is closed, the folder unlocked, and only tvq.txt,
        // other.txt or an expected partial name is left.
        EXPECT_EQ(folder.open_handles.size(), 0u) << "a handle left open";
        EXPECT_FALSE(folder.folder_locked());
        for (const std::string& name : folder.listing()) {
            const bool partial_kept = c.partial_left && name == state.left_name;
            EXPECT_TRUE(name == "tvq.txt" || name == "other.txt" || partial_kept) << "left behind: " << name;
        }
    }
}

// The earlier tvq.txt is looked at and removed, and the finished file
// named, only under the folder's lock; and the lock is never held across
// the writing. (It is taken three times: tried before anything is touched,
// then at the removal and at the naming.)
TEST(OutputFile, NameIsTouchedOnlyUnderTheFolderLock)
{
    // Run both with unnamed files and with a named partial file, since each takes a different path
    // to the name.
    for (bool unnamed : {true, false}) {
        fake_file_system folder;
        folder.unnamed_files = unnamed;
        folder.put("tvq.txt", earlier);
        std::vector<std::string> unlocked;
        folder.before_call = [&](const std::string& call) {
            const bool touches_the_name = call == "remove" || call == "name_hidden_file";
            // Flags a call that touches the name without the lock, or a write made under it; other
            // calls are not checked.
            if (touches_the_name != folder.folder_locked() && (touches_the_name || call == "write"))
                unlocked.push_back(call + (folder.folder_locked() ? " under the lock" : " without the lock"));
        };
        const output_state state = run_output(folder);
        EXPECT_TRUE(state.ok());
        EXPECT_EQ(unlocked, std::vector<std::string>{});
        EXPECT_EQ(folder.lock_taken, 3);
    }
}

// Asked to, the file is forced to the disk before it is named, and its
// name after.
TEST(OutputFile, SyncedFileIsForcedBeforeItsNameAndTheNameAfter)
{
    fake_file_system folder;
    run_settings settings;
    settings.to_disk = true;
    ASSERT_TRUE(run_output(folder, settings).ok());
    // Gives the first occurrence of a call, or end() if it was never made.
    const auto at = [&](const char* call) { return std::find(folder.calls.begin(), folder.calls.end(), call); };
    EXPECT_LT(at("flush_to_disk"), at("name_hidden_file"));
    EXPECT_LT(at("name_hidden_file"), at("flush_folder_to_disk"));
    // Needed because end() compares greater than every real call, so the check above would pass
    // even if the folder were never flushed.
    EXPECT_NE(at("flush_folder_to_disk"), folder.calls.end());
}

struct sweep_mode {
    const char* name;
    std::function<void(fake_file_system&, run_settings&)> set_up;
};

// The four ways tvq.txt can be written; each sweep repeats over all of them.
const std::vector<sweep_mode> sweep_modes = {
    {"unnamed files", [](auto&, auto&) {}},
    {"no unnamed files", [](auto& f, auto&) { f.unnamed_files = false; }},
    {"synced", [](auto&, auto& s) { s.to_disk = true; }},
    {"a join", [](auto&, auto& s) { s.join = true; }},
};

// A clean run with an earlier tvq.txt; all_calls, the fake's count of every call, sets how many
// calls the sweeps fail or cut short in turn.
int calls_of_a_clean_run(const sweep_mode& mode)
{
    fake_file_system folder;
    run_settings settings;
    folder.put("tvq.txt", earlier);
    mode.set_up(folder, settings);
    EXPECT_TRUE(run_output(folder, settings).ok());
    return folder.all_calls;
}

// Each call failing in turn, in each way tvq.txt can be written: nothing
// partial is left, the earlier file stays or goes as the state says, and
// a run said to be done has its whole file under the name.
TEST(OutputFile, EveryCallFailingInTurnLeavesNothingPartial)
{
    for (const sweep_mode& mode : sweep_modes) {
        const int calls = calls_of_a_clean_run(mode);
        for (int k = 1; k <= calls; ++k) {
            SCOPED_TRACE(::testing::Message() << mode.name << ", call " << k << " of " << calls << " fails");
            fake_file_system folder;
            run_settings settings;
            folder.put("tvq.txt", earlier);
            mode.set_up(folder, settings);
            // With no fail_call set, fail_at = k makes the kth call, whatever its name, fail.
            folder.fail_at = k;
            const output_state state = run_output(folder, settings);
            const outcome now = what_stands(folder);
            if (state.ok()) {
                EXPECT_EQ(now, outcome::whole);
            } else {
                EXPECT_EQ(state.cause.how, kind::failed);
                EXPECT_NE(state.cause.error, 0);
                // Once named, a later failure, such as flushing the folder, still leaves the whole
                // file.
                if (state.phase == output_phase::named) {
                    EXPECT_EQ(now, outcome::whole) << "named, then a later step failed";
                } else {
                    EXPECT_TRUE(now == outcome::earlier || now == outcome::absent);
                    // The earlier file must stand exactly when the state says it was kept.
                    EXPECT_EQ(now == outcome::earlier, state.earlier == earlier_output::kept)
                        << "what the state says of the earlier file is not what stands";
                }
            }
            EXPECT_EQ(folder.open_handles.size(), 0u);
            EXPECT_FALSE(folder.folder_locked());
            for (const std::string& name : folder.listing())
                EXPECT_TRUE(name == "tvq.txt" || name == state.left_name)
                    << "left behind: " << name;
        }
    }
}

// Each call cut short in turn (a signal that asked nothing of tvq): it is
// made again and the run finishes whole. Cut short by a request to stop,
// the run stops, at that call or at the next place it looks, and leaves
// nothing partial, unless the work was whole by then.
TEST(OutputFile, CallsCutShortAreMadeAgainUnlessAStopCutThem)
{
    for (const sweep_mode& mode : sweep_modes) {
        const int calls = calls_of_a_clean_run(mode);
        for (bool stopping : {false, true}) {
            for (int k = 1; k <= calls; ++k) {
                fake_file_system folder;
                run_settings settings;
                folder.put("tvq.txt", earlier);
                mode.set_up(folder, settings);
                folder.fail_at = k;
                // The kth call is cut short instead of failing; before_call records which call
                // that is and, when stopping, sets the stop flag at that moment.
                folder.cut_short = true;
                std::string cut;
                folder.before_call = [&](const std::string& call) {
                    if (folder.all_calls == k) {
                        cut = call;
                        stop_requested = stopping;
                    }
                };
                stop_requested = false;
                const output_state state = run_output(folder, settings);
                stop_requested = false;
                SCOPED_TRACE(::testing::Message() << mode.name << ", call " << k << " (" << cut << ") cut short"
                                                  << (stopping ? " by a request to stop" : ""));
                const outcome now = what_stands(folder);
                // A request that comes as the file is named waits for the
                // name; once it stands, the work is whole.
                const bool whole_by_then = cut == "name_hidden_file" || cut == "flush_folder_to_disk";
                // Without a stop every cut call is made again and the run must finish whole; with
                // a stop it must end stopped and not named, unless the cut came at or after
                // naming.
                if (!stopping || whole_by_then) {
                    EXPECT_TRUE(state.ok()) << "a call cut short failed the run, or stopped it once it was whole";
                    EXPECT_EQ(now, outcome::whole);
                } else {
                    EXPECT_EQ(state.cause.how, kind::stopped) << "a request to stop did not stop the run";
                    EXPECT_NE(now, outcome::whole) << "stopped, yet named";
                }
                EXPECT_EQ(folder.open_handles.size(), 0u);
                EXPECT_FALSE(folder.folder_locked());
            }
        }
    }
}

// The folder's turn, as each platform keeps it: a run that waits for it
// takes it as soon as its holder gives it back, and may be stopped while
// it waits; a run that has ended its work has given it back, on Windows
// too, where a mutex stays taken until it is released or its process ends.
TEST(OutputFile, TheFoldersTurnIsGivenBackAndWaitedForInSlices)
{
    // The same scenarios under POSIX and Windows lock rules, which differ in how a taken turn is
    // given back.
    for (const lock_rules rules : {lock_rules::posix, lock_rules::windows}) {
        SCOPED_TRACE(rules == lock_rules::posix ? "POSIX" : "Windows");
        fake_file_system folder;
        folder.locks = rules;
        folder.put("tvq.txt", earlier);
        // A run that never ends waits for ever: it is stopped instead.
        folder.before_call = [&](const std::string& call) {
            if (call == "lock_folder" && folder.lock_waits >= 50)
                stop_requested = true;
        };
        ASSERT_TRUE(run_output(folder).ok());   // process 1, which lives on

        folder.process = 2;
        // Process 1's run has ended, so process 2 must get the turn without a single wait, under
        // Windows rules too.
        EXPECT_TRUE(run_output(folder).ok()) << "the turn of a run that finished was not given back";
        EXPECT_EQ(folder.lock_waits, 0);

        // Process 1 holds the turn, and gives it back on the third wait.
        folder.process = 1;
        // Process 1 takes the turn directly; assigning an empty folder_lock to held on the third
        // wait gives it back, so process 2 waits exactly three times.
        folder_lock held;
        ASSERT_TRUE(folder.lock_folder(".", 0, held).is_ok());
        folder.process = 2;
        folder.before_call = [&](const std::string& call) {
            if (call == "lock_folder" && folder.lock_waits == 3)
                held = folder_lock();
        };
        EXPECT_TRUE(run_output(folder).ok());
        EXPECT_EQ(folder.lock_waits, 3);

        // Held by a run that is stopped (a job, say): a request to stop
        // still ends the wait, and nothing is touched.
        folder.process = 1;
        // Taken again and this time never given back; the stop at the fifth wait must end the run
        // with nothing touched.
        ASSERT_TRUE(folder.lock_folder(".", 0, held).is_ok());
        folder.process = 2;
        folder.put("tvq.txt", earlier);
        folder.before_call = [&](const std::string& call) {
            if (call == "lock_folder" && folder.lock_waits == 5)
                stop_requested = true;
        };
        const output_state state = run_output(folder);
        stop_requested = false;
        EXPECT_EQ(state.cause.how, kind::stopped);
        EXPECT_EQ(state.earlier, earlier_output::kept);
        EXPECT_EQ(what_stands(folder), outcome::earlier);
        // Process 1's turn is given back here, after which the folder must be unlocked.
        held = folder_lock();
        EXPECT_FALSE(folder.folder_locked());
        EXPECT_EQ(folder.open_handles.size(), 0u);
    }
}

// The console text of report_ending, caught in a file.
std::string said(const output_state& state, const run_figures& figures = {3, wide_count{6}})
{
    std::FILE* caught = std::tmpfile();
    // Flushed first so output already buffered goes to the real stdout, not into the capture;
    // descriptor 1 is then pointed at the temporary file and restored from the kept copy.
    std::fflush(stdout);
    const int kept = dup(1);
    dup2(fileno(caught), 1);
    message_log messages;
    const run_ending ending = report_ending(messages, state, figures);
    dup2(kept, 1);
    close(kept);
    // The file position after report_ending gives the length of the caught text, which is read
    // back after rewinding.
    std::string text(static_cast<std::size_t>(std::ftell(caught)), '\0');
    std::rewind(caught);
    text.resize(std::fread(text.data(), 1, text.size(), caught));
    std::fclose(caught);
    // Only a stopped cause gives run_ending::stopped; every other cause in these states must give
    // failed.
    EXPECT_EQ(ending, state.cause.how == kind::stopped ? run_ending::stopped : run_ending::failed);
    return text;
}

// Each ending's words: the cause, then what became of tvq.txt, whole
// sentences each.
TEST(OutputFile, EachEndingIsToldInWholeMessages)
{
    const auto state_of = [](kind how, output_phase phase, earlier_output earlier) {
        output_state state;
        state.cause.how = how;
        state.phase = phase;
        state.earlier = earlier;
        // Only a state past looked_at has made a file; refused and moved stay at looked_at, and
        // their text is the cause line alone.
        state.made = phase != output_phase::looked_at;
        return state;
    };
    output_state full = state_of(kind::failed, output_phase::discarded, earlier_output::removed);
    full.cause.error = ENOSPC;
    EXPECT_EQ(said(full), "Cannot write tvq.txt: No space left on device\n"
                          "No tvq.txt was written; the earlier one was removed when writing began\n");
    output_state gone = state_of(kind::stopped, output_phase::discarded, earlier_output::gone);
    EXPECT_EQ(said(gone), "Interrupted by a signal after 3 of 6 configurations\n"
                          "No tvq.txt was written; the earlier one is gone, removed meanwhile by another program\n");
    output_state replaced = state_of(kind::stopped, output_phase::discarded, earlier_output::replaced);
    // A total of nullopt, one past 128 bits, is said as "more than" the largest wide_count.
    EXPECT_EQ(said(replaced, {0, std::nullopt}),
              "Interrupted by a signal after 0 of more than 340282366920938463463374607431768211455 configurations\n"
              "No tvq.txt was written; the one there now is not the earlier one, and is left alone\n");
    output_state refused = state_of(kind::failed, output_phase::looked_at, earlier_output::kept);
    refused.cause.step = output_step::creating;
    refused.cause.error = EACCES;
    EXPECT_EQ(said(refused), "Cannot create tvq.txt: Permission denied\n");
    output_state differs = state_of(kind::failed, output_phase::discarded, earlier_output::kept);
    differs.cause.step = output_step::part_differs;
    differs.cause.about = "p2/tvq.txt";
    differs.cause.line = 27;
    differs.cause.run_line = 500027;
    EXPECT_EQ(said(differs), "Cannot join p2/tvq.txt: its line 27 is not line 500027 of the run, which its part "
                             "record names\n"
                             "No tvq.txt was written; the earlier one is left as it was\n");
    // With a partial name left, the second line tells of that file and its error in place of the
    // earlier file's fate.
    output_state sticky = state_of(kind::failed, output_phase::discarded, earlier_output::kept);
    sticky.cause.step = output_step::replacing;
    sticky.cause.error = EPERM;
    sticky.left_name = ".tvq-1.partial";
    sticky.left_error = EBUSY;
    EXPECT_EQ(said(sticky), "Cannot replace tvq.txt: Operation not permitted\n"
                            "Could not remove the incomplete .tvq-1.partial: Device or resource busy\n");
    output_state moved = state_of(kind::failed, output_phase::looked_at, earlier_output::kept);
    moved.cause.step = output_step::link_changed;
    EXPECT_EQ(said(moved), "Cannot write tvq.txt: its symbolic link changed while it was followed\n");
    output_state synced = state_of(kind::failed, output_phase::named, earlier_output::removed);
    synced.cause.step = output_step::forcing_name;
    synced.cause.error = EIO;
    EXPECT_EQ(said(synced), "Cannot force to the disk the name of tvq.txt: Input/output error\n");
    // The figures are said both grouped and scaled: 2,200,000 bytes reads as 2.2 MB and 1,187,840
    // as 1.2 MB, and held_open adds why the earlier file was not counted.
    output_state short_of_room = state_of(kind::no_room, output_phase::looked_at, earlier_output::kept);
    short_of_room.cause.need = 2200000;
    short_of_room.cause.allowance = 28224;
    short_of_room.cause.room = 1187840;
    short_of_room.cause.earlier = uncounted::held_open;
    EXPECT_EQ(said(short_of_room),
              "Cannot write tvq.txt: it would take 2,200,000 bytes (2.2 MB), and up to 28,224 more for the file system's "
              "own records; its disk has 1,187,840 bytes (1.2 MB) free for it, not counting the earlier tvq.txt, "
              "which another program holds open; --no-space-check tries all the same\n");
}

}  // namespace
