#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// The Windows build against the Linux build on the same command lines:
// the same bytes in tvq.txt, tvq.log and on the console, but for CR LF in
// place of LF (and the banner's build time). Characters outside ASCII must
// read on Windows as they do on Linux: a fullwidth digit, a minus sign or
// a fullwidth hyphen is no digit, sign or switch prefix, and an argument
// quoted in a message shows what was typed. A seed gives the same order.
TEST(WindowsMatchesLinux, SameBytesButCrLf)
{
    if (!windows_build())
        GTEST_SKIP() << "compares the Windows build with the Linux one";
    const std::vector<std::vector<std::string>> command_lines = {
        {"3", "-r", "2"}, {"1234", "101"}, {}, {"--help"}, {"2", "-1"}, {"2147483648"},
        {"\uFF15", "2"},                                    // fullwidth 5
        {"\u22125", "2"},                                   // minus sign, then 5
        {"\uFF12\uFF11\uFF14\uFF17\uFF14\uFF18\uFF13\uFF16\uFF14\uFF18"},   // fullwidth 2147483648
        {"\uFF0D\uFF52", "3", "2"},                         // fullwidth -r
        {"99999999999\u00E9", "2"},
        // The shuffled order is the same on both: the tabulated rounds, the
        // worked-out ones (past 2^32 lines) and the 128-bit ones (past 2^64).
        {"--shuffle=7", "1234", "101"},
        {"--shuffle=9", "-r", "--part=2/3", "7", "11", "13"},
        {"--sample=300", "--shuffle=11", "2147483647", "3"},
        {"--sample=300", "--shuffle=18446744073709551615", "2147483647", "2147483647", "2147483647", "2147483647"},
        {"--sample=1e3", "3"},
        // A covering set: the greedy construction and the repair draw from
        // one seed, and every bound is one of work, never of time.
        {"--cover=2", "4", "4", "4", "3", "3", "3", "3", "3", "2", "2", "2", "2", "2", "2", "2", "2"},
        {"--cover=3", "-r", "3", "3", "3", "3", "3", "3", "3", "3", "3", "3", "3", "3", "3"},
        {"--cover=2", "--shuffle=5", "10", "10", "10", "10", "10", "10", "10", "10", "10", "10", "10",
         "10", "10", "10", "10", "10", "10", "10", "10", "10"}};
    for (const auto& arguments : command_lines) {
        scratch_folder linux_folder;
        scratch_folder windows_folder;
        run_options linux_build;
        linux_build.native = true;
        const run_result linux_run = run_tool(linux_folder.path, arguments, linux_build);
        const run_result windows_run = run_tool(windows_folder.path, arguments);
        EXPECT_EQ(linux_run.status, windows_run.status);
        EXPECT_EQ(linux_run.out.find('\r'), std::string::npos);

        // The build time differs, and so does a part record's line end, and
        // the byte counts that follow from it, by design: the two builds'
        // parts are never one run's; and every part run draws its number.
        const auto without_build_line = [](std::string text) {
            const std::size_t at = text.find("Compiled on ");
            if (at != std::string::npos)
                text.erase(at, 32);   // "Compiled on Mmm dd yyyy hh:mm:ss"
            for (const char* platform : {" bytes=", " line-length=", " line-end=", " run="}) {
                for (std::size_t field = text.find(platform); field != std::string::npos;
                     field = text.find(platform, field + 1)) {
                    const std::size_t value = field + std::strlen(platform);
                    text.erase(value, text.find_first_of(" \r\n", value) - value);
                }
            }
            return text;
        };
        EXPECT_EQ(without_build_line(with_line_ends(linux_run.out)), without_build_line(windows_run.out));
        EXPECT_EQ(without_build_line(with_line_ends(read_file(linux_folder.path / "tvq.log"))),
                  without_build_line(read_file(windows_folder.path / "tvq.log")));
        const bool made = fs::exists(linux_folder.path / "tvq.txt");
        EXPECT_EQ(made, fs::exists(windows_folder.path / "tvq.txt"));
        if (made) {
            EXPECT_TRUE(with_line_ends(read_file(linux_folder.path / "tvq.txt")) ==
                        read_file(windows_folder.path / "tvq.txt"));
        }
    }
}

}  // namespace
