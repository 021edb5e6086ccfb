// Runs the built tool as a user would, in a fresh folder, and hands back
// what it said and how it ended. Shared by the end-to-end tests.
//
// The same tests serve the Linux build and the Windows build run under
// Wine; end_to_end_main.cpp sets which from its command line.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// The build under test: the Linux tvq unless a Windows tvq.exe is named,
// which then runs under the Wine loader, in its own Wine prefix.
struct tool_under_test_settings {
    std::string windows_exe;
    std::string wine;
    std::string wine_prefix;
    std::string windows_holder;   // a Windows program that holds a file open
};
inline tool_under_test_settings tool_under_test;

inline bool windows_build()
{
    return !tool_under_test.windows_exe.empty();
}

// What a Linux parent sees of STATUS_CONTROL_C_EXIT (0xC000013A), the
// status of a Windows program that Ctrl-C ended.
constexpr int windows_interrupted_status = 0x3a;

inline std::string line_end()
{
    return windows_build() ? "\r\n" : "\n";
}

// Writes every "\n" of `text` as the platform's line end.
inline std::string with_line_ends(const std::string& text)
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

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh, empty folder for one run, removed afterwards.
struct scratch_folder {
    fs::path path;
    scratch_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "tvq-e2e-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~scratch_folder()
    {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(path);
    }
};

struct run_options {
    rlim_t address_space = RLIM_INFINITY;   // RLIMIT_AS
    rlim_t file_size = RLIM_INFINITY;       // RLIMIT_FSIZE, SIGXFSZ left at its default
    bool native = false;                    // the Linux build, whatever TVQ_EXE names
    std::string executable;                 // a copy of the Linux build to run instead
    const char* standard_output = nullptr;  // a path in place of the capture file
    int standard_output_descriptor = -1;    // or a descriptor (a pipe's end)
    bool close_standard_output = false;     // or none at all (tvq >&-)
    const char* standard_error = nullptr;   // a path in place of the capture file
    bool close_standard_error = false;      // (tvq 2>&-)
    bool as_nobody = false;                 // drop root (uid and gid 65534) before the start
    std::vector<std::string> environment;   // NAME=value set for the run
    std::string windows_program;            // another Windows program to run under Wine
};

struct run_result {
    int status = -1;    // the exit status, or 128 + the signal that ended it
    int signal = 0;     // the signal that ended it, 0 when it exited
    std::string out;    // standard output, unless it went elsewhere
    std::string err;
};

struct running_tool {
    pid_t pid = -1;
    fs::path out_path;
    fs::path err_path;
    bool under_wine = false;
    bool preloaded = false;   // the fault preload was asked for
};

// Standard error of a run under Wine without Wine's own complaints about
// its server connection ("wine client error:2c4: sendmsg: Bad file
// descriptor"), which Wine prints now and then as a process of several
// threads goes, on a loaded machine: tvq never writes such a line, and a
// Windows program on Windows never shows one.
inline std::string without_wine_client_errors(const std::string& err)
{
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 18, "wine client error:") != 0)
            kept.append(err, at, end - at);
        at = end;
    }
    return kept;
}


// Starts the tool in `folder` with `arguments`, standard output and
// standard error caught in files beside the folder. No shell: a command
// line of a hundred thousand arguments passes as it is.
inline running_tool start_tool(const fs::path& folder, const std::vector<std::string>& arguments,
                               const run_options& options = {})
{
    std::vector<std::string> command;
    const bool under_wine =
        !options.windows_program.empty() || (windows_build() && !options.native && options.executable.empty());
    if (under_wine) {
        command.push_back(tool_under_test.wine);
        command.push_back(options.windows_program.empty() ? tool_under_test.windows_exe : options.windows_program);
    } else {
        command.push_back(options.executable.empty() ? TVQ_EXE_DEFAULT : options.executable);
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    running_tool tool;
    tool.under_wine = under_wine;
    for (const std::string& setting : options.environment)
        tool.preloaded = tool.preloaded || setting.rfind("LD_PRELOAD=", 0) == 0;
    tool.out_path = folder.parent_path() / (folder.filename().string() + ".out");
    tool.err_path = folder.parent_path() / (folder.filename().string() + ".err");
    tool.pid = fork();
    if (tool.pid == 0) {
        const int out = options.standard_output_descriptor >= 0
                            ? options.standard_output_descriptor
                            : open(options.standard_output ? options.standard_output : tool.out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(options.standard_error ? options.standard_error : tool.err_path.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        if (out > 2)
            close(out);
        if (err > 2)
            close(err);
        if (options.close_standard_output)
            close(1);
        if (options.close_standard_error)
            close(2);
        // As a user's foreground command has them, whatever the test runner
        // was started with.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
            std::signal(s, SIG_DFL);
        if (options.address_space != RLIM_INFINITY) {
            const rlimit limit{options.address_space, options.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size != RLIM_INFINITY) {
            const rlimit limit{options.file_size, options.file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (const std::string& setting : options.environment)
            putenv(const_cast<char*>(setting.c_str()));
        if (under_wine) {
            // Quiet, and reading the Linux command line as UTF-8.
            setenv("WINEDEBUG", "-all", 1);
            setenv("LANG", "C.UTF-8", 1);
            if (!tool_under_test.wine_prefix.empty())
                setenv("WINEPREFIX", tool_under_test.wine_prefix.c_str(), 1);
        }
        if (options.as_nobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return tool;
}

// Waits for the tool to end, at most `timeout`; a run that outlives it is
// killed, and the result says so (signal SIGKILL).
inline run_result finish_tool(running_tool& tool, std::chrono::seconds timeout = std::chrono::seconds(600))
{
    run_result result;
    int wait_status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (waitpid(tool.pid, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(tool.pid, SIGKILL);
            waitpid(tool.pid, &wait_status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
        result.status = 128 + result.signal;
    } else {
        result.status = WEXITSTATUS(wait_status);
    }
    result.out = read_file(tool.out_path);
    result.err = read_file(tool.err_path);
    if (tool.under_wine)
        result.err = without_wine_client_errors(result.err);
    // A run without its faults would pass for one that survived them.
    if (tool.preloaded && result.err.find("cannot be preloaded") != std::string::npos)
        ADD_FAILURE() << "the fault preload did not load: " << result.err;
    fs::remove(tool.out_path);
    fs::remove(tool.err_path);
    return result;
}

inline run_result run_tool(const fs::path& folder, const std::vector<std::string>& arguments,
                           const run_options& options = {})
{
    running_tool tool = start_tool(folder, arguments, options);
    return finish_tool(tool);
}

// Splits console text into lines, each keeping its line end.
inline std::vector<std::string> split_lines(const std::string& text)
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

// True when the build line reads "*" then 22 spaces, "Compiled on ", a
// date such as "Oct 25 2002" or "Oct  5 2002", a time such as "17:15:03",
// 23 spaces and "*".
inline bool is_build_line(const std::string& line)
{
    // Built by appending: GCC 12 takes "*" + std::string(...) for an
    // overlapping copy (-Wrestrict), wrongly.
    std::string head(1, '*');
    head.append(22, ' ').append("Compiled on ");
    const std::string tail = std::string(23, ' ') + "*";
    if (line.size() != 79 || line.compare(0, head.size(), head) != 0 || line.compare(79 - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string stamp = line.substr(head.size(), 20);   // "Oct 25 2002 17:15:03"
    const std::string shape = "Aaa dd dddd dd:dd:dd";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = stamp[i];
        const bool fits = shape[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                          : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                          : shape[i] == 'd' ? ((c >= '0' && c <= '9') || (i == 4 && c == ' '))
                                            : c == shape[i];
        if (!fits)
            return false;
    }
    return true;
}

inline const std::string& banner_rule()
{
    static const std::string rule(79, '*');
    return rule;
}

// Checks the seven banner lines at the start of the console text and
// returns the messages that follow them.
inline std::vector<std::string> messages_after_banner(const std::string& console)
{
    const std::string end = line_end();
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
    EXPECT_EQ(lines[0], banner_rule() + end);
    EXPECT_EQ(lines[1], "*" + margin + "Tarvique v0.1" + margin + "*" + end);
    EXPECT_EQ(lines[2], "*                       for Windows 95,98,ME,NT,2000,XP                       *" + end);
    EXPECT_TRUE(is_build_line(lines[5].substr(0, 79))) << lines[5];
    EXPECT_EQ(lines[6], banner_rule() + end);
    return {lines.begin() + 7, lines.end()};
}

// The names in a folder, sorted: what a run left there.
inline std::vector<std::string> folder_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Options that load the fault preload with these settings (NAME=value).
inline run_options with_faults(const std::vector<std::string>& settings)
{
    run_options options;
    options.environment = {std::string("LD_PRELOAD=") + TVQ_FAULT_PRELOAD};
    options.environment.insert(options.environment.end(), settings.begin(), settings.end());
    return options;
}

// A copy of the Linux tvq and of the fault preload that any user may run,
// for runs as nobody: the build folder, or the clone it is in, may be
// closed to others (mode 0700, as mktemp -d makes and many a home is).
struct tvq_for_anyone {
    scratch_folder home;
    fs::path tvq;
    fs::path preload;
    tvq_for_anyone() : tvq(home.path / "tvq"), preload(home.path / "fault_preload.so")
    {
        fs::copy_file(TVQ_EXE_DEFAULT, tvq);
        fs::copy_file(TVQ_FAULT_PRELOAD, preload);
        const fs::perms anyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
        for (const fs::path& path : {home.path, tvq, preload})
            fs::permissions(path, anyone);
    }
    run_options as_nobody(run_options options = {}) const
    {
        options.executable = tvq.string();
        options.as_nobody = true;
        for (std::string& setting : options.environment)
            if (setting.rfind("LD_PRELOAD=", 0) == 0)
                setting = "LD_PRELOAD=" + preload.string();
        return options;
    }
};

// Looks every `every` until `reached()` holds, for at most `limit`; false
// if it never did. The waits below for a run to reach a point use it, with
// room for a loaded machine (Wine above all): the test's own timeout is
// the bound that matters.
template <typename Reached>
bool wait_until(Reached reached, std::chrono::seconds limit, std::chrono::milliseconds every)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (reached())
            return true;
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(every);
    }
}

// Waits until the process has written at least `bytes` bytes, in all
// (/proc/PID/io): the hidden tvq.txt of a run cannot be watched by name.
// It gives up when the process has ended (gone, or a zombie) or after a
// minute: a run under Wine on a loaded machine can take many seconds to
// start, and the test's own timeout is the bound that matters.
inline bool wait_for_writes(pid_t pid, std::uint64_t bytes)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
        std::ifstream io(proc + "/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value) {
            if (key == "wchar:" && value >= bytes)
                return true;
        }
        std::ifstream stat(proc + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return false;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z')
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A handshake with the fault preload loaded into a run: it tells, a line
// each, when tvq enters a wait it knows of (TVQ_ANNOUNCE: "pipe-full",
// "fifo-open", "write-held", "tmpfile-held", "signal-in-wait"; see
// fault_preload.cpp), and a held call goes on when the test lets it
// (TVQ_HOLD_WRITES, TVQ_HOLD_TMPFILE). Both are FIFOs in a folder of their
// own, open to any user (a run as nobody loads the preload too), and held
// open here for reading and writing, so that neither end ever waits for
// the other to open it.
struct handshake {
    scratch_folder home;
    fs::path announce_path = home.path / "announce";
    fs::path release_path = home.path / "release";
    int announcements = -1;
    int release = -1;
    std::string unread;

    handshake()
    {
        fs::permissions(home.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        for (const fs::path& fifo : {announce_path, release_path}) {
            mkfifo(fifo.c_str(), 0600);
            chmod(fifo.c_str(), 0666);
        }
        announcements = open(announce_path.c_str(), O_RDWR | O_CLOEXEC);
        release = open(release_path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~handshake()
    {
        close(announcements);
        close(release);
    }
    handshake(const handshake&) = delete;
    handshake& operator=(const handshake&) = delete;

    // NAME=value settings for with_faults: TVQ_ANNOUNCE, and the hold
    // `variable` (TVQ_HOLD_WRITES, TVQ_HOLD_TMPFILE) if one is given.
    std::vector<std::string> settings(const char* variable = nullptr) const
    {
        std::vector<std::string> all = {"TVQ_ANNOUNCE=" + announce_path.string()};
        if (variable != nullptr)
            all.push_back(std::string(variable) + "=" + release_path.string());
        return all;
    }

    // Waits for the line `word`, passing over others, at most a minute.
    bool wait_for(const std::string& word)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (std::size_t end; (end = unread.find('\n')) != std::string::npos;) {
                const std::string line = unread.substr(0, end);
                unread.erase(0, end + 1);
                if (line == word)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd waiting{announcements, POLLIN, 0};
            if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char bytes[256];
            const ssize_t got = read(announcements, bytes, sizeof bytes);
            if (got > 0)
                unread.append(bytes, static_cast<std::size_t>(got));
        }
    }

    // The held call goes on.
    void let_go() const
    {
        const char byte = 'g';
        EXPECT_EQ(write(release, &byte, 1), 1);
    }
};

// Waits until `pid` sleeps in the system call `number` (/proc/PID/syscall),
// at most a minute. The preload tells of a wait just before its call: a
// signal sent in between would be taken before the call, which then waits
// for good, so a test that means to cut the wait short checks that the
// kernel has it waiting first.
inline bool wait_until_in_call(pid_t pid, long number)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string wanted = std::to_string(number) + " ";
    return wait_until([&] { return read_file(path).rfind(wanted, 0) == 0; }, std::chrono::seconds(60),
                      std::chrono::milliseconds(1));
}

// True while any process holds `folder` or a file in it open, as far as
// /proc shows (all of them, to root).
inline bool held_open_by_anyone(const fs::path& folder)
{
    const std::string held = fs::canonical(folder).string();
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return false;
    bool found = false;
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string descriptors = "/proc/" + pid + "/fd";
        DIR* open_files = opendir(descriptors.c_str());
        if (open_files == nullptr)
            continue;   // gone meanwhile, or not ours to see
        while (const dirent* descriptor = readdir(open_files)) {
            char target[4096];
            const ssize_t length =
                readlink((descriptors + "/" + descriptor->d_name).c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            const std::string path(target, static_cast<std::size_t>(length));
            if (path == held || path.starts_with(held + "/"))
                found = true;
        }
        closedir(open_files);
        if (found)
            break;
    }
    closedir(processes);
    return found;
}

// Waits until no process holds anything in `folder` open, at most a
// minute (the Wine server of a loaded machine can be slow to see). After
// a Windows run is killed, the Wine server closes the process's files
// once it sees it gone, and removes those marked to be deleted as it
// closes them: from then on the folder holds what the kill left for good.
inline bool wait_until_let_go(const fs::path& folder)
{
    return wait_until([&] { return !held_open_by_anyone(folder); }, std::chrono::seconds(60),
                      std::chrono::milliseconds(10));
}

// Waits until `path` holds at least `bytes` bytes (a run has written its
// first chunks there, in place), at most a minute: the file itself is
// the run's signal.
inline bool wait_for_size(const fs::path& path, std::uintmax_t bytes)
{
    const auto reached = [&] {
        std::error_code ignored;
        return fs::file_size(path, ignored) >= bytes && !ignored;
    };
    return wait_until(reached, std::chrono::seconds(60), std::chrono::milliseconds(5));
}
