// What an earlier run left must not pass for this run's: a tvq.log this run
// cannot open still holds the earlier run's messages, and a link named
// tvq.log that leads to tvq.txt must not make a refused run create one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference_walk.h"
#include "tool_runner.h"

namespace {

const std::string earlier_log = "earlier log\nTotal 6 configurations\n";

// A tvq.log this user may not write (another user's, read-only to others):
// the console says that what it holds is not this run's; a part run, whose
// record goes there, is refused before anything is touched.
TEST(EarlierFiles, LogThatCannotBeOpenedIsSaidToBeAnEarlierRuns)
{
    if (windows_build())
        GTEST_SKIP() << "users are Linux's";
    tvq_for_anyone tvq;
    scratch_folder folder;
    fs::permissions(folder.path, fs::perms::all);
    write_file(folder.path / "tvq.log", earlier_log);
    fs::permissions(folder.path / "tvq.log", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

    const run_result run = run_tool(folder.path, {"3", "2"}, tvq.as_nobody());
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "Cannot open tvq.log: Permission denied; the messages it holds are an earlier run's\n");
    EXPECT_EQ(lines.back(), "Total 6 configurations\n");
    EXPECT_EQ(read_file(folder.path / "tvq.log"), earlier_log);
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == reference_walk({3, 2}, false, "\n"));

    fs::remove(folder.path / "tvq.txt");
    const run_result part = run_tool(folder.path, {"--part=1/2", "3", "2"}, tvq.as_nobody());
    EXPECT_EQ(part.status, 1);
    EXPECT_EQ(split_lines(part.out).back(),
              "Cannot write tvq.log: Permission denied; a part's record goes there, so this part is not written\n");
    EXPECT_FALSE(fs::exists(folder.path / "tvq.txt"));

    // Where no tvq.log stands and none can be made, nothing is said of it.
    scratch_folder closed;
    fs::permissions(closed.path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const run_result quiet = run_tool(closed.path, {"3", "2"}, tvq.as_nobody());
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(messages_after_banner(quiet.out), std::vector<std::string>{"Cannot create tvq.txt: Permission denied\n"});
}

// A part's folder whose tvq.log a later run cannot write (another user's,
// read-only to others): that run would leave the part's record vouching
// for its own tvq.txt, of another run's lines, so it writes none, and the
// part still joins. A run that writes no tvq.txt goes on as before.
TEST(EarlierFiles, PartRecordIsNeverLeftVouchingForAnotherTvqTxt)
{
    if (windows_build())
        GTEST_SKIP() << "users are Linux's";
    tvq_for_anyone tvq;
    scratch_folder base;
    fs::permissions(base.path, fs::perms::all);
    for (const char* part : {"1", "2"}) {
        const fs::path folder = base.path / (std::string("p") + part);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all);
        ASSERT_EQ(run_tool(folder, {"--part=" + std::string(part) + "/2", "5", "7", "9"}).status, 0);
    }
    const fs::path p2 = base.path / "p2";
    fs::permissions(p2 / "tvq.log", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(p2 / "tvq.txt", fs::perms::all);
    const std::string part = read_file(p2 / "tvq.txt");
    // Read-only to others, then closed to them: it may hold a record.
    for (const fs::perms others : {fs::perms::others_read, fs::perms::none}) {
        fs::permissions(p2 / "tvq.log", fs::perms::owner_read | fs::perms::owner_write | others);
        const run_result later = run_tool(p2, {"26", "1", "1"}, tvq.as_nobody());
        EXPECT_EQ(later.status, 1);
        EXPECT_EQ(split_lines(later.out).back(),
                  "Cannot write tvq.txt here: tvq.log, which this run cannot empty, holds a part's record (or cannot "
                  "be read to tell) that would vouch for this run's tvq.txt; the earlier tvq.txt is left as it was\n");
        EXPECT_TRUE(read_file(p2 / "tvq.txt") == part);
        EXPECT_EQ(run_tool(p2, {"--version"}, tvq.as_nobody()).status, 0);
    }

    const run_result join = run_tool(base.path, {"--join", "p1", "p2"});
    EXPECT_EQ(join.status, 0) << join.out;
    EXPECT_TRUE(read_file(base.path / "tvq.txt") == reference_walk({5, 7, 9}, false, "\n"));
}

// A slip of the fingers in a finished part's folder: a run that writes no
// tvq.txt (no arguments, no count, a bad command line, a join refused)
// leaves the part's record in tvq.log, and the part still joins.
TEST(EarlierFiles, RunsThatWriteNothingLeaveAPartsRecord)
{
    scratch_folder base;
    for (const char* part : {"1", "2"}) {
        fs::create_directory(base.path / (std::string("p") + part));
        ASSERT_EQ(run_tool(base.path / (std::string("p") + part), {"--part=" + std::string(part) + "/2", "3", "2"}).status,
                  0);
    }
    const std::string log = read_file(base.path / "p1" / "tvq.log");
    const std::vector<std::vector<std::string>> slips = {
        {}, {"0"}, {"--part=3/2", "3"}, {"--bogus", "3"}, {"--join", ".", "../p2"}};
    for (const std::vector<std::string>& slip : slips) {
        SCOPED_TRACE(slip.empty() ? "no arguments" : slip.front());
        const run_result run = run_tool(base.path / "p1", slip);
        EXPECT_NE(split_lines(run.out).front().find("tvq.log holds a part's record, which this run leaves as it is"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(read_file(base.path / "p1" / "tvq.log"), log);
    }
    const run_result join = run_tool(base.path, {"--join", "p1", "p2"});
    EXPECT_EQ(join.status, 0) << join.out;
    EXPECT_TRUE(read_file(base.path / "tvq.txt") == reference_walk({3, 2}, false, line_end()));
}

// A part's record goes to tvq.log, which a join must read: a part whose
// tvq.log keeps nothing (a device) is refused before anything is written.
TEST(EarlierFiles, PartWhoseLogKeepsNothingIsRefused)
{
    if (windows_build())
        GTEST_SKIP() << "a Unix device";
    scratch_folder folder;
    fs::create_symlink("/dev/null", folder.path / "tvq.log");
    const run_result run = run_tool(folder.path, {"--part=1/2", "3", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(split_lines(run.out).back(), "Cannot write tvq.log: it is no plain file, which a join could read; a "
                                           "part's record goes there, so this part is not written\n");
    EXPECT_FALSE(fs::exists(folder.path / "tvq.txt"));
}

// A link named tvq.log that leads nowhere yet (here, to a tvq.txt not
// there): it is not followed to make its target, which would make an empty
// tvq.txt that the run then refuses as the messages' own file. The run goes
// on with the console alone, as with a log that cannot be created.
TEST(EarlierFiles, LinkThatLeadsNowhereIsNoLog)
{
    if (windows_build())
        GTEST_SKIP() << "Wine shows a Unix link as a file of its own";
    scratch_folder folder;
    fs::create_symlink("tvq.txt", folder.path / "tvq.log");
    const run_result run = run_tool(folder.path, {"3", "2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(messages_after_banner(run.out), std::vector<std::string>{"Total 6 configurations\n"});
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == reference_walk({3, 2}, false, "\n"));
}

}  // namespace
