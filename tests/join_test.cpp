// tvq --join: parts made in folders of their own, joined in part order
// whatever order the folders come in, and everything that would join wrong
// refused before a byte is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "reference_walk.h"
#include "tool_runner.h"

namespace {

// The count a run's last line, "Total N configurations", says.
std::uint64_t total_said(const run_result& run)
{
    const std::string last = split_lines(run.out).back();
    return std::stoull(last.substr(std::string("Total ").size()));
}

// Runs parts 1..n of `arguments` in base/part-1 ... base/part-n; the sum
// of their totals.
std::uint64_t make_parts(const fs::path& base, const std::vector<std::string>& arguments, int n)
{
    std::uint64_t lines = 0;
    for (int k = 1; k <= n; ++k) {
        const fs::path folder = base / ("part-" + std::to_string(k));
        fs::create_directories(folder);
        std::vector<std::string> part = arguments;
        part.push_back("--part=" + std::to_string(k) + "/" + std::to_string(n));
        const run_result run = run_tool(folder, part);
        EXPECT_EQ(run.status, 0) << run.out;
        lines += total_said(run);
    }
    return lines;
}

// The folders as a shell's glob gives them: part-10 before part-2.
std::vector<std::string> glob_order(int n)
{
    std::vector<std::string> folders;
    for (int k = 1; k <= n; ++k)
        folders.push_back("part-" + std::to_string(k));
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<std::string> join_of(const std::vector<std::string>& folders)
{
    std::vector<std::string> arguments = {"--join"};
    arguments.insert(arguments.end(), folders.begin(), folders.end());
    return arguments;
}

// Parts of every kind of run (the walk, its fields reversed, a shuffle, a
// sample; one part, more parts than lines, no lines at all, 250 parts),
// each made in a folder of its own and joined in the order of a shell's
// glob, are the whole run byte for byte; so are the parts simply put end
// to end, and their totals add up.
TEST(Join, PartsOfEveryKindJoinToTheWhole)
{
    const struct {
        std::vector<std::string> arguments;
        int parts;
    } shapes[] = {
        {{"3", "2"}, 1},
        {{"3", "2"}, 8},   // more parts than lines: some are empty
        {{"-r", "7", "11", "13"}, 12},
        {{"1000", "3"}, 7},
        {{"3", "-2"}, 2},   // no lines at all
        {{"--shuffle=2027", "-r", "7", "11", "13"}, 5},
        {{"--sample=50", "--shuffle=2027", "-r", "7", "11", "13"}, 4},
        {{"--sample=5000", "--shuffle=9", "7", "11", "13"}, 3},   // a sample of more lines than there are
        {{"7", "11", "13"}, windows_build() ? 25 : 250},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.parts << " parts of " << shape.arguments.front() << " ... "
                                          << shape.arguments.back());
        scratch_folder whole;
        const run_result run_whole = run_tool(whole.path, shape.arguments);
        ASSERT_EQ(run_whole.status, 0) << run_whole.out;
        const std::string expected = read_file(whole.path / "tvq.txt");
        const std::uint64_t lines = total_said(run_whole);

        scratch_folder base;
        EXPECT_EQ(make_parts(base.path, shape.arguments, shape.parts), lines) << "the parts' totals";
        std::string end_to_end;
        for (int k = 1; k <= shape.parts; ++k)
            end_to_end += read_file(base.path / ("part-" + std::to_string(k)) / "tvq.txt");
        EXPECT_TRUE(end_to_end == expected) << "the parts put end to end are not the whole";

        write_file(base.path / "tvq.txt", "earlier output\n");
        const run_result run = run_tool(base.path, join_of(glob_order(shape.parts)));
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string joining = lines > 0 ? "Joining " + std::to_string(shape.parts) + " parts: lines 1 to " +
                                                    std::to_string(lines) + "\n"
                                              : "Joining " + std::to_string(shape.parts) + " parts: no lines\n";
        EXPECT_EQ(messages_after_banner(run.out),
                  (std::vector<std::string>{with_line_ends(joining), split_lines(run_whole.out).back()}));
        EXPECT_TRUE(read_file(base.path / "tvq.txt") == expected);
        EXPECT_EQ(run.out, read_file(base.path / "tvq.log"));
    }
}

// Parts travel: copied into another tree (cp -a keeps the times, a plain
// copy does not; both give the files new identities), and given in any
// order, they join by their bytes alone.
TEST(Join, CopiedPartsJoinByTheirContent)
{
    scratch_folder base;
    make_parts(base.path, {"--shuffle=5", "7", "11", "13"}, 3);
    scratch_folder whole;
    ASSERT_EQ(run_tool(whole.path, {"--shuffle=5", "7", "11", "13"}).status, 0);
    for (const bool keep_times : {true, false}) {
        SCOPED_TRACE(keep_times ? "as cp -a copies" : "as cp copies");
        scratch_folder copies;
        for (int k = 1; k <= 3; ++k) {
            const fs::path from = base.path / ("part-" + std::to_string(k));
            const fs::path to = copies.path / ("copy-" + std::to_string(k));
            fs::copy(from, to, fs::copy_options::recursive);
            for (const char* name : {"tvq.txt", "tvq.log"})
                if (keep_times)
                    fs::last_write_time(to / name, fs::last_write_time(from / name));
        }
        const run_result run = run_tool(copies.path, {"--join", "copy-3", "copy-1", "copy-2"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(read_file(copies.path / "tvq.txt") == read_file(whole.path / "tvq.txt"));
    }
}

// Each way a set of parts can be wrong, made for real, and the message
// that says which part and why: before a byte is written, or as the part
// is copied. Nothing is named: an earlier tvq.txt stays as it was.
// Moves the part record in `folder`'s tvq.log, its start by `start` lines
// and its stop by `stop`, its bytes and its Total to match, and cuts its
// tvq.txt to them: a record and lines that agree, but that no run wrote.
void move_record(const fs::path& folder, int start, int stop)
{
    std::string log = read_file(folder / "tvq.log");
    const auto number_after = [&](const std::string& key) {
        const std::size_t at = log.find(key);
        EXPECT_NE(at, std::string::npos) << key;
        return std::stoll(log.substr(at + key.size()));
    };
    const long long length = number_after(" line-length=");
    const long long first = number_after(" start=");
    const long long last = number_after(" stop=");
    const std::string fields = "start=" + std::to_string(first) + " stop=" + std::to_string(last) +
                               " bytes=" + std::to_string((last - first) * length);
    const std::string moved = "start=" + std::to_string(first + start) + " stop=" + std::to_string(last + stop) +
                              " bytes=" + std::to_string((last + stop - first - start) * length);
    log.replace(log.find(fields), fields.size(), moved);
    const std::string total = "Total " + std::to_string(last - first) + " configurations";
    const std::size_t said = log.rfind(total);
    ASSERT_NE(said, std::string::npos);
    log.replace(said, total.size(), "Total " + std::to_string(last + stop - first - start) + " configurations");
    write_file(folder / "tvq.log", log);
    fs::resize_file(folder / "tvq.txt", static_cast<std::uintmax_t>((last + stop - first - start) * length));
}

TEST(Join, RefusesWhatWouldJoinWrong)
{
    struct refusal_case {
        const char* name;
        std::function<void(const fs::path& base)> spoil;
        std::vector<std::string> folders;
        std::string said;   // after the banner, every line; "*" at the end matches any rest
    };
    const std::string joining = "Joining 4 parts: lines 1 to 1001\n";
    const std::string left = "No tvq.txt was written; the earlier one is left as it was\n";
    const std::vector<std::string> four = {"part-1", "part-2", "part-3", "part-4"};
    const auto rerun = [](const fs::path& folder, const std::vector<std::string>& arguments) {
        run_tool(folder, arguments);
    };
    const std::vector<refusal_case> cases = {
        {"a part missing", [](const fs::path&) {}, {"part-4", "part-1", "part-2"},
         "Cannot join: part 3 of 4 is missing\n"},
        {"a part twice",
         [](const fs::path& base) { fs::copy(base / "part-2", base / "part-2b", fs::copy_options::recursive); },
         {"part-1", "part-2", "part-2b", "part-3", "part-4"}, "Cannot join: part 2 of 4 is in both part-2 and part-2b\n"},
        {"a part that did not finish",
         [](const fs::path& base) {
             const std::string log = read_file(base / "part-3" / "tvq.log");
             write_file(base / "part-3" / "tvq.log", log.substr(0, log.rfind("Part written")));
         },
         four, "Cannot join part-3: its part (3 of 4) did not finish: its tvq.log says no Total for it\n"},
        // Two part runs in one folder share tvq.log: part 3's record (its
        // run refused, say) followed by part 2's word that its part is
        // whole, of the same size, beside part 2's lines.
        {"a record finished on another run's word",
         [](const fs::path& base) {
             fs::create_directory(base / "mixed");
             fs::copy_file(base / "part-2" / "tvq.txt", base / "mixed" / "tvq.txt");
             std::string log;
             for (const std::string& line : split_lines(read_file(base / "part-3" / "tvq.log")))
                 if (line.rfind("Part record", 0) == 0 || line[0] == '*')
                     log += line;
             for (const std::string& line : split_lines(read_file(base / "part-2" / "tvq.log")))
                 if (line.rfind("Part written", 0) == 0 || line.rfind("Total", 0) == 0)
                     log += line;
             write_file(base / "mixed" / "tvq.log", log);
         },
         {"part-1", "part-2", "mixed", "part-4"},
         "Cannot join mixed: its part (3 of 4) did not finish: its tvq.log says no Total for it\n"},
        {"a stale tvq.txt beside the log of a refused run",
         [&](const fs::path& base) {
             rerun(base / "part-3", {"--part=3/4", "2147483647", "2147483647", "2147483647", "2147483647", "2147483647"});
         },
         four,
         "Cannot join part-3: its tvq.log holds no part record (no part ran there, or one that was refused)\n"},
        {"a part without its tvq.txt", [](const fs::path& base) { fs::remove(base / "part-2" / "tvq.txt"); }, four,
         "Cannot join part-2: its part (2 of 4) has no tvq.txt\n"},
        {"a tvq.txt of another size",
         [](const fs::path& base) {
             write_file(base / "part-2" / "tvq.txt", read_file(base / "part-2" / "tvq.txt") + "x");
         },
         four, "Cannot join part-2: its tvq.txt holds *"},
        {"a record that does not join up", [](const fs::path& base) { move_record(base / "part-2", 1, 1); }, four,
         "Cannot join part-2: its part record does not join up with the part before it\n"},
        {"a record that stops short of the last line", [](const fs::path& base) { move_record(base / "part-4", 0, -1); },
         four, "Cannot join part-4: its part record does not end the run's lines\n"},
        {"a part of other counts",
         [&](const fs::path& base) { rerun(base / "part-4", {"--part=4/4", "7", "11", "12"}); }, four,
         "Cannot join: part-1 and part-4 hold parts of different runs (total=1001, and total=924)\n"},
        {"a part of another number of parts",
         [&](const fs::path& base) { rerun(base / "part-4", {"--part=4/5", "7", "11", "13"}); }, four,
         "Cannot join: part-1 holds part 1 of 4, and part-4 part 4 of 5: parts of different runs\n"},
        {"a part with the fields reversed",
         [&](const fs::path& base) { rerun(base / "part-2", {"--part=2/4", "-r", "7", "11", "13"}); }, four,
         "Cannot join: part-1 and part-2 hold parts of different runs (reverse=no, and reverse=yes)\n"},
        // Every part's record edited alike: one run's, but not of lines
        // any tvq makes.
        {"records of an order tvq does not make",
         [](const fs::path& base) {
             for (int k = 1; k <= 4; ++k) {
                 const fs::path log = base / ("part-" + std::to_string(k)) / "tvq.log";
                 std::string text = read_file(log);
                 text.replace(text.find("order=walk"), 10, "order=wlak");
                 write_file(log, text);
             }
         },
         four, "Cannot join part-1: its part record names lines this tvq does not make\n"},
        // One part, its record made twice as long as its run, and its
        // lines twice over to match: no walk of those counts has them.
        {"a record past the run's last line",
         [](const fs::path& base) {
             fs::create_directory(base / "doubled");
             run_tool(base / "doubled", {"--part=1/1", "3", "2"});
             std::string log = read_file(base / "doubled" / "tvq.log");
             for (const auto& [was, now] : std::vector<std::pair<std::string, std::string>>{
                      {"stop=6 bytes=" + std::to_string(6 * (20 + line_end().size())),
                       "stop=12 bytes=" + std::to_string(12 * (20 + line_end().size()))},
                      {"total=6 ", "total=12 "},
                      {"Total 6 ", "Total 12 "}})
                 log.replace(log.find(was), was.size(), now);
             write_file(base / "doubled" / "tvq.log", log);
             write_file(base / "doubled" / "tvq.txt", read_file(base / "doubled" / "tvq.txt") +
                                                          read_file(base / "doubled" / "tvq.txt"));
         },
         {"doubled"}, "Cannot join doubled: its part record names lines this tvq does not make\n"},
        // Bytes that are not the lines the record names, though of its
        // size: a byte changed by a disk or a copy, another run's lines
        // (here the same part with its fields reversed). Found as they are
        // copied, with the first line that differs.
        {"a byte changed",
         [](const fs::path& base) {
             std::string lines = read_file(base / "part-2" / "tvq.txt");
             lines[300] = lines[300] == '1' ? '2' : '1';
             write_file(base / "part-2" / "tvq.txt", lines);
         },
         four,
         joining + "Cannot join part-2/tvq.txt: its line 10 is not line 260 of the run, which its part record names\n" +
             left},
        {"another run's lines of the same size",
         [](const fs::path& base) {
             fs::create_directory(base / "reversed");
             run_tool(base / "reversed", {"--part=2/4", "-r", "7", "11", "13"});
             fs::copy_file(base / "reversed" / "tvq.txt", base / "part-2" / "tvq.txt",
                           fs::copy_options::overwrite_existing);
         },
         four,
         joining + "Cannot join part-2/tvq.txt: its line 1 is not line 251 of the run, which its part record names\n" +
             left},
        {"a tvq.log far larger than a part's",
         [](const fs::path& base) { fs::resize_file(base / "part-3" / "tvq.log", std::uintmax_t{65} << 20); }, four,
         "Cannot join part-3: cannot read its tvq.log: File too large\n"},
        {"a folder where no part ran", [](const fs::path& base) { fs::create_directory(base / "empty"); },
         {"part-1", "empty"}, "Cannot join empty: cannot read its tvq.log: No such file or directory\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder base;
        make_parts(base.path, {"7", "11", "13"}, 4);
        c.spoil(base.path);
        write_file(base.path / "tvq.txt", "earlier output\n");
        const run_result run = run_tool(base.path, join_of(c.folders));
        EXPECT_EQ(run.status, 1);
        std::string said;
        for (const std::string& line : messages_after_banner(run.out))
            said += line;
        const std::string want = with_line_ends(c.said.substr(0, c.said.size() - (c.said.back() == '*' ? 1 : 0)));
        EXPECT_EQ(c.said.back() == '*' ? said.substr(0, want.size()) : said, want);
        for (const std::string& name : folder_entries(base.path))
            EXPECT_NE(name.rfind(".tvq", 0), 0u) << "left behind: " << name;
        EXPECT_EQ(read_file(base.path / "tvq.txt"), "earlier output\n");
    }
}

// Parts of another seed are parts of another run.
TEST(Join, PartsOfAnotherSeedAreRefused)
{
    const std::vector<std::string> shuffle = {"--shuffle=9", "-r", "7", "11", "13"};
    scratch_folder base;
    make_parts(base.path, shuffle, 4);
    run_tool(base.path / "part-3", {"--part=3/4", "--shuffle=8", "-r", "7", "11", "13"});
    const run_result other_seed = run_tool(base.path, join_of(glob_order(4)));
    EXPECT_EQ(other_seed.status, 1);
    EXPECT_EQ(messages_after_banner(other_seed.out),
              std::vector<std::string>{with_line_ends(
                  "Cannot join: part-1 and part-3 hold parts of different runs (seed=9, and seed=8)\n")});
}

// A part's tvq.txt changed after the join looked at it, as the join makes
// its own tvq.txt (held there, once the first part is open and before the
// second is): replaced by other bytes of the same size, cut short, grown.
// The join copies only bytes it has compared, and names no tvq.txt.
TEST(Join, PartChangedDuringTheJoinIsRefused)
{
    if (windows_build())
        GTEST_SKIP() << "the fault preload is loaded into the Linux build";
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> change;
        std::string said;
    } cases[] = {
        {"replaced", [](const std::string& lines) { return std::string(lines.size(), 'x'); },
         "Cannot join part-2/tvq.txt: its line 1 is not line 501 of the run, which its part record names\n"},
        {"cut short", [](const std::string& lines) { return lines.substr(0, lines.size() - 10); },
         "Cannot read part-2/tvq.txt: its size has changed since it was looked at\n"},
        {"grown", [](const std::string& lines) { return lines + lines; },
         "Cannot read part-2/tvq.txt: its size has changed since it was looked at\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder base;
        make_parts(base.path, {"7", "11", "13"}, 2);
        handshake talk;
        running_tool join =
            start_tool(base.path, join_of({"part-1", "part-2"}), with_faults(talk.settings("TVQ_HOLD_TMPFILE")));
        ASSERT_TRUE(talk.wait_for("tmpfile-held"));
        const fs::path lines = base.path / "part-2" / "tvq.txt";
        const std::string changed = c.change(read_file(lines));
        fs::remove(lines);
        write_file(lines, changed);
        talk.let_go();
        const run_result run = finish_tool(join, std::chrono::seconds(60));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(split_lines(run.out).end()[-2], c.said) << run.out;
        EXPECT_FALSE(fs::exists(base.path / "tvq.txt"));
    }
}

// A join run in a part's own folder would write over the part it reads:
// it says so, and leaves the part's lines and its record alone. A part's
// tvq.txt reached by a link from the join's folder is refused too.
TEST(Join, RefusesToWriteOverAPart)
{
    scratch_folder base;
    make_parts(base.path, {"3", "2"}, 2);
    const std::string part = read_file(base.path / "part-1" / "tvq.txt");
    const std::string record = read_file(base.path / "part-1" / "tvq.log");
    const run_result run = run_tool(base.path / "part-1", {"--join", ".", "../part-2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(split_lines(run.out).back(),
              with_line_ends("Cannot join in ., a part's own folder: join from another folder\n"));
    EXPECT_TRUE(read_file(base.path / "part-1" / "tvq.txt") == part);
    EXPECT_EQ(read_file(base.path / "part-1" / "tvq.log"), record);

    if (windows_build())
        return;   // Wine shows a Unix link as a file of its own
    scratch_folder other;
    make_parts(other.path, {"3", "2"}, 2);
    const std::string second = read_file(other.path / "part-2" / "tvq.txt");
    fs::create_symlink("part-2/tvq.txt", other.path / "tvq.txt");
    const run_result linked = run_tool(other.path, {"--join", "part-1", "part-2"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(messages_after_banner(linked.out),
              (std::vector<std::string>{"Joining 2 parts: lines 1 to 6\n",
                                        "Cannot write tvq.txt: it is the same file as part-2/tvq.txt\n"}));
    EXPECT_TRUE(read_file(other.path / "part-2" / "tvq.txt") == second);
}

// A tvq.log in the join's folder that is a link to a part's: the join's
// log, emptied as the join began, took the part's record with it. The
// join says so, and writes nothing.
TEST(Join, SaysWhenItsOwnLogWasAPartsLog)
{
    if (windows_build())
        GTEST_SKIP() << "Wine shows a Unix link as a file of its own";
    scratch_folder base;
    make_parts(base.path, {"3", "2"}, 2);
    fs::create_directory(base.path / "join");
    fs::create_symlink("../part-2/tvq.log", base.path / "join" / "tvq.log");
    const run_result run = run_tool(base.path / "join", {"--join", "../part-1", "../part-2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(messages_after_banner(run.out),
              std::vector<std::string>{"Cannot join ../part-2: its tvq.log is the join's own, emptied as the join "
                                       "began; join from a folder whose tvq.log is none of the parts', and run that "
                                       "part again\n"});
    EXPECT_FALSE(fs::exists(base.path / "join" / "tvq.txt"));
}

// Parts made by the Linux and the Windows build end their lines apart:
// never one run's.
TEST(Join, RefusesPartsOfBothBuilds)
{
    if (!windows_build())
        GTEST_SKIP() << "needs the Windows build beside the Linux one";
    scratch_folder base;
    make_parts(base.path, {"3", "2"}, 2);
    run_options native;
    native.native = true;
    run_tool(base.path / "part-2", {"--part=2/2", "3", "2"}, native);
    const run_result run = run_tool(base.path, {"--join", "part-1", "part-2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(messages_after_banner(run.out),
              std::vector<std::string>{with_line_ends(
                  "Cannot join: part-1 and part-2 hold parts of different runs (line-end=CRLF, and line-end=LF)\n")});
}

}  // namespace
