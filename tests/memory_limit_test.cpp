// Runs the tool under address-space limits, from too little to start up to
// enough for the whole run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

const char* const earlier_output = "earlier output\n";

// Memory is capped in steps from too little to start at all up to enough
// for the whole run. Every run that gets as far as the banner must end in
// one of two ways: the complete output, or a clear message and status 1
// with tvq.txt as it was; never a crash. A line of 100,000 fields needs a
// few megabytes, so some cap on the way must hit the message.
TEST(EndToEndMemory, TooLittleMemoryIsReportedNotACrash)
{
#if defined(TVQ_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve more address space than any cap here allows";
#endif
    if (windows_build())
        GTEST_SKIP() << "needs a Linux process";
    const std::vector<std::string> ones(100000, "1");
    bool refused = false;
    bool completed = false;
    for (rlim_t cap = 2u << 20; cap <= 64u << 20 && !completed; cap += 512u << 10) {
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", earlier_output);
        run_options capped;
        capped.address_space = cap;
        const run_result run = run_tool(folder.path, ones, capped);
        if (run.out.empty())
            continue;   // the loader could not map the program: too little to start
        const std::vector<std::string> lines = split_lines(run.out);
        const std::string last = lines.back();
        SCOPED_TRACE(::testing::Message() << "cap " << cap << ": " << last);
        if (run.status == 0) {
            EXPECT_EQ(last, with_line_ends("Total 1 configurations\n"));
            completed = true;
        } else {
            // The shortage, then, if the walk's memory was what it could not
            // have, that the earlier tvq.txt stands as it was.
            EXPECT_EQ(run.status, 1);
            const bool walk_memory = last == with_line_ends("No tvq.txt was written; the earlier one is left as it was\n");
            const std::string shortage = walk_memory && lines.size() > 1 ? lines[lines.size() - 2] : last;
            EXPECT_EQ(shortage.rfind("Not enough memory", 0), 0u) << shortage;
            EXPECT_EQ(read_file(folder.path / "tvq.txt"), earlier_output);
            refused = true;
        }
    }
    EXPECT_TRUE(refused) << "no cap ran short of memory after the banner";
    EXPECT_TRUE(completed) << "no cap was enough for the whole run";
}

}  // namespace
