// Runs the built tool in a fresh folder for each case and compares bytes:
// tvq.txt against the straightforward walk, tvq.log against the console.
//
// The same cases serve the Linux build and the Windows build run under
// Wine: TVQ_EXE names the executable, TVQ_WRAPPER the program that runs it
// (empty for a native one), and TVQ_LINE_END is "lf" or "crlf".

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "reference_walk.h"

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool windows_build()
{
    return environment("TVQ_LINE_END", "lf") == "crlf";
}

std::string line_end()
{
    return windows_build() ? "\r\n" : "\n";
}

// Writes every "\n" of `text` as the platform's line end.
std::string with_line_ends(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += line_end();
        else
            out += c;
    }
    return out;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool in `folder` with `arguments`, standard output and standard
// error caught in files beside the folder. No shell: a command line of a
// hundred thousand arguments passes as it is.
// `native` runs the Linux build whatever the environment names.
run_result run_tool(const fs::path& folder, const std::vector<std::string>& arguments,
                    rlim_t address_space_limit = RLIM_INFINITY, bool native = false)
{
    std::vector<std::string> command;
    const std::string wrapper = native ? "" : environment("TVQ_WRAPPER", "");
    if (!wrapper.empty())
        command.push_back(wrapper);
    command.push_back(native ? TVQ_EXE_DEFAULT : environment("TVQ_EXE", TVQ_EXE_DEFAULT));
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const fs::path out_path = folder.parent_path() / (folder.filename().string() + ".out");
    const fs::path err_path = folder.parent_path() / (folder.filename().string() + ".err");
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        if (address_space_limit != RLIM_INFINITY) {
            const rlimit limit{address_space_limit, address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    run_result result;
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
}

// A fresh, empty folder for one run, removed afterwards.
struct scratch_folder {
    fs::path path;
    scratch_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "tvq-e2e-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~scratch_folder() { fs::remove_all(path); }
};

// Splits console text into lines, each keeping its line end.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at + 1 - start));
        start = at + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Checks the seven banner lines at the start of the console text and
// returns the messages that follow them.
std::vector<std::string> messages_after_banner(const std::string& console)
{
    const std::string end = line_end();
    const std::string rule(79, '*');
    std::vector<std::string> lines = split_lines(console);
    EXPECT_GE(lines.size(), 7u);
    if (lines.size() < 7)
        return {};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(lines[i].size(), 79 + end.size()) << "banner line " << i + 1 << ": " << lines[i];
        EXPECT_EQ(lines[i].substr(79), end) << "banner line " << i + 1;
        EXPECT_EQ(lines[i][0], '*');
        EXPECT_EQ(lines[i][78], '*');
    }
    const std::string margin(32, ' ');
    EXPECT_EQ(lines[0], rule + end);
    EXPECT_EQ(lines[1], std::string("*").append(margin).append("Tarvique v0.1").append(margin).append("*").append(end));
    EXPECT_EQ(lines[2], "*                       for Windows 95,98,ME,NT,2000,XP                       *" + end);
    EXPECT_TRUE(std::regex_match(lines[5].substr(0, 79),
                                 std::regex(R"(\* {22}Compiled on [A-Z][a-z]{2} [ 0-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] {23}\*)")))
        << lines[5];
    EXPECT_EQ(lines[6], rule + end);
    return {lines.begin() + 7, lines.end()};
}

enum class setup {
    none,               // an earlier tvq.txt and tvq.log stand in the folder
    output_is_folder,   // a folder named tvq.txt
    output_is_full,     // tvq.txt is a link to /dev/full
    log_is_folder,      // a folder named tvq.log
    output_is_null,     // tvq.txt is a link to /dev/null: a long run, no disk
};

enum class output { written, untouched };

struct e2e_case {
    const char* name;
    std::vector<std::string> arguments;
    output result;
    std::vector<std::int32_t> counts;   // with `written`: the expected walk
    bool reverse;
    // The messages after the banner. A line that ends in '*' matches any
    // line with that start; a lone "*" matches whatever lines remain.
    std::vector<std::string> messages;
    int status;
    setup before = setup::none;
    bool linux_only = false;
};

void PrintTo(const e2e_case& c, std::ostream* out)
{
    *out << c.name;
}

const char* const earlier_output = "earlier output\n";
const char* const usage_first_line = "Usage: tvq [-r] COUNT...\n";
const char* const no_count = "No count given: every argument reads as 0.\n";

std::vector<std::string> repeated(const std::string& word, std::size_t times)
{
    return std::vector<std::string>(times, word);
}

const std::vector<e2e_case>& cases()
{
    static const std::vector<e2e_case> table = {
        {"WalkThrough", {"3", "-r", "2"}, output::written, {3, 2}, true, {"Total 6 configurations\n"}, 0},
        {"Forward", {"3", "2"}, output::written, {3, 2}, false, {"Total 6 configurations\n"}, 0},
        {"SingleCount", {"4"}, output::written, {4}, false, {"Total 4 configurations\n"}, 0},
        {"OnesGiveOneLine", {"1", "1", "1"}, output::written, {1, 1, 1}, false, {"Total 1 configurations\n"}, 0},
        {"ZeroIsDropped", {"2", "0", "3"}, output::written, {2, 3}, false, {"Total 6 configurations\n"}, 0},
        {"AtoiForms", {"5x", "x5", "+3", "0x10", "007"}, output::written, {5, 3, 7}, false, {"Total 105 configurations\n"}, 0},
        {"NegativeCountGivesEmptyFile", {"2", "-1"}, output::written, {2, -1}, false, {"Total 0 configurations\n"}, 0},
        {"NegativeFirstIsNoSwitch", {"-5", "3"}, output::written, {-5, 3}, false, {"Total 0 configurations\n"}, 0},
        {"SlashUpperAtEnd", {"3", "2", "/R"}, output::written, {3, 2}, true, {"Total 6 configurations\n"}, 0},
        {"BackslashSwitch", {"\\r", "2", "2", "3"}, output::written, {2, 2, 3}, true, {"Total 12 configurations\n"}, 0},
        {"LongerSwitchWord", {"12", "-rx", "11"}, output::written, {12, 11}, true, {"Total 132 configurations\n"}, 0},
        {"BareRIsNoSwitch", {"r", "2", "3"}, output::written, {2, 3}, false, {"Total 6 configurations\n"}, 0},
        {"ManyLinesCrossWidths", {"1234", "-r", "101"}, output::written, {1234, 101}, true, {"Total 124634 configurations\n"}, 0},
        {"NoArguments", {}, output::untouched, {}, false, {"Parameters are not specified!\n"}, 0},
        {"SwitchAlone", {"-r"}, output::untouched, {}, false, {no_count, usage_first_line, "*"}, 0},
        {"ZeroAlone", {"0"}, output::untouched, {}, false, {no_count, usage_first_line, "*"}, 0},
        {"HelpLong", {"--help"}, output::untouched, {}, false, {usage_first_line, "*"}, 0},
        {"HelpShort", {"-h"}, output::untouched, {}, false, {usage_first_line, "*"}, 0},
        {"HelpSlash", {"/?"}, output::untouched, {}, false, {usage_first_line, "*"}, 0},
        {"HelpAmongCounts", {"2", "--help", "2"}, output::written, {2, 2}, false, {"Total 4 configurations\n"}, 0},
        {"CountTooLarge", {"3", "2147483648"}, output::untouched, {}, false,
         {"Count \"2147483648\" is out of range: counts go from -2147483648 to 2147483647\n"}, 2},
        {"CountFarTooLarge", {"99999999999999999999", "2"}, output::untouched, {}, false,
         {"Count \"99999999999999999999\" is out of range: counts go from -2147483648 to 2147483647\n"}, 2},
        {"SmallestCountIsNegative", {"-2147483648"}, output::written, {-1}, false, {"Total 0 configurations\n"}, 0},
        {"OutputCannotBeCreated", {"3", "2"}, output::untouched, {}, false, {"Cannot create tvq.txt: *"}, 1,
         setup::output_is_folder},
        {"DiskFull", {"1000", "100"}, output::untouched, {}, false, {"Cannot write tvq.txt: No space left on device\n"}, 1,
         setup::output_is_full},
        {"LogCannotBeCreated", {"3", "2"}, output::written, {3, 2}, false, {"Total 6 configurations\n"}, 0,
         setup::log_is_folder},
        // Seconds long, so that a progress line would have been drawn; with
        // standard error not a terminal nothing of it may appear.
        {"LongRunKeepsStandardErrorQuiet", {"2147483647", "2"}, output::untouched, {}, false,
         {"Total 4294967294 configurations\n"}, 0, setup::output_is_null},
        {"DeepCommandLine", repeated("1", 100000), output::written, std::vector<std::int32_t>(100000, 1), false,
         {"Total 1 configurations\n"}, 0, setup::none, true},
    };
    return table;
}

// A wrapper such as Wine may set itself up on its first start and say so on
// standard error; one run before the cases keeps that out of them.
class wrapper_warm_up : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (environment("TVQ_WRAPPER", "").empty())
            return;
        scratch_folder folder;
        run_tool(folder.path, {});
    }
};
[[maybe_unused]] const auto* const warm_up = ::testing::AddGlobalTestEnvironment(new wrapper_warm_up);

class EndToEnd : public ::testing::TestWithParam<e2e_case> {};

TEST_P(EndToEnd, Run)
{
    const e2e_case& c = GetParam();
    if (c.linux_only && windows_build())
        GTEST_SKIP() << "needs a Linux process";

    scratch_folder folder;
    const fs::path output_path = folder.path / "tvq.txt";
    const fs::path log_path = folder.path / "tvq.log";
    switch (c.before) {
    case setup::output_is_folder: fs::create_directory(output_path); break;
    case setup::output_is_full: fs::create_symlink("/dev/full", output_path); break;
    case setup::output_is_null: fs::create_symlink("/dev/null", output_path); break;
    case setup::log_is_folder: fs::create_directory(log_path); write_file(output_path, earlier_output); break;
    case setup::none:
        write_file(output_path, earlier_output);
        write_file(log_path, "earlier log\n");
        break;
    }

    const run_result run = run_tool(folder.path, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");

    // Console and log carry the same text; the log of an earlier run is gone.
    if (c.before != setup::log_is_folder) {
        EXPECT_TRUE(run.out == read_file(log_path)) << "console:\n" << run.out << "log:\n" << read_file(log_path);
    }
    if (windows_build())
        EXPECT_EQ(run.out.find('\n'), run.out.find("\r\n") + 1) << "console lines must end in CR LF";
    else
        EXPECT_EQ(run.out.find('\r'), std::string::npos);

    const std::vector<std::string> messages = messages_after_banner(run.out);
    bool any_rest = false;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
        const std::string& want = c.messages[i];
        if (want == "*") {
            any_rest = true;
            break;
        }
        ASSERT_LT(i, messages.size()) << "missing message " << want << "console:\n" << run.out;
        if (want.back() == '*') {
            const std::string start = with_line_ends(want.substr(0, want.size() - 1));
            EXPECT_EQ(messages[i].substr(0, start.size()), start);
        } else {
            EXPECT_EQ(messages[i], with_line_ends(want));
        }
    }
    if (!any_rest) {
        EXPECT_EQ(messages.size(), c.messages.size()) << "console:\n" << run.out;
    }

    if (c.before == setup::output_is_folder) {
        EXPECT_TRUE(fs::is_directory(output_path));
        return;
    }
    if (c.before == setup::output_is_full || c.before == setup::output_is_null) {
        EXPECT_TRUE(fs::is_symlink(output_path));
        return;
    }
    if (c.result == output::untouched) {
        EXPECT_EQ(read_file(output_path), earlier_output);
    } else {
        const std::string expected = reference_walk(c.counts, c.reverse, line_end());
        const std::string got = read_file(output_path);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "tvq.txt differs from the reference walk";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<e2e_case>& info) { return std::string(info.param.name); });

// The Windows build against the Linux build on the same command lines:
// the same bytes in tvq.txt, tvq.log and on the console, but for CR LF in
// place of LF (and the banner's build time).
TEST(EndToEndCrossCheck, WindowsWritesTheLinuxBytesWithCrLf)
{
    if (!windows_build())
        GTEST_SKIP() << "compares the Windows build with the Linux one";
    const std::vector<std::vector<std::string>> command_lines = {
        {"3", "-r", "2"}, {"1234", "101"}, {}, {"--help"}, {"2", "-1"}, {"2147483648"}};
    for (const auto& arguments : command_lines) {
        scratch_folder linux_folder;
        scratch_folder windows_folder;
        const run_result linux_run = run_tool(linux_folder.path, arguments, RLIM_INFINITY, true);
        const run_result windows_run = run_tool(windows_folder.path, arguments);
        EXPECT_EQ(linux_run.status, windows_run.status);
        EXPECT_EQ(linux_run.out.find('\r'), std::string::npos);

        const auto without_build_line = [](std::string text) {
            const std::size_t at = text.find("Compiled on ");
            return at == std::string::npos ? text : text.erase(at, 32);   // "Compiled on Mmm dd yyyy hh:mm:ss"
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
    const std::vector<std::string> ones = repeated("1", 100000);
    bool refused = false;
    bool completed = false;
    for (rlim_t cap = 2u << 20; cap <= 64u << 20 && !completed; cap += 512u << 10) {
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", earlier_output);
        const run_result run = run_tool(folder.path, ones, cap);
        if (run.out.empty())
            continue;   // the loader could not map the program: too little to start
        const std::string last = split_lines(run.out).back();
        SCOPED_TRACE(::testing::Message() << "cap " << cap << ": " << last);
        if (run.status == 0) {
            EXPECT_EQ(last, with_line_ends("Total 1 configurations\n"));
            completed = true;
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last.rfind("Not enough memory", 0), 0u);
            EXPECT_EQ(read_file(folder.path / "tvq.txt"), earlier_output);
            refused = true;
        }
    }
    EXPECT_TRUE(refused) << "no cap ran short of memory after the banner";
    EXPECT_TRUE(completed) << "no cap was enough for the whole run";
}

}  // namespace
