// The process entry: banner, switch, parameters, enumeration.

#include <cstring>

#include "enumerator.h"
#include "interruption.h"
#include "message_log.h"
#include "shared_state.h"
#include "switch_finder.h"

#if defined(_WIN32)
#include <windows.h>

#include <new>
#include <string>
#include <vector>
#endif

namespace {

constexpr int banner_width = 79;

void log_framed(const char* text)
{
    // Centred between the two frame asterisks; an odd leftover space goes
    // to the right.
    const int inner = banner_width - 2;
    const int length = static_cast<int>(std::strlen(text));
    const int left = (inner - length) / 2;
    const int right = inner - length - left;
    log_printf("*%*s%s%*s*\n", left, "", text, right, "");
}

void log_banner()
{
    // A literal, not a string built at run time: the banner is printed even
    // when memory is short.
    static const char rule[] =
        "*******************************************************************************";
    static_assert(sizeof rule == banner_width + 1);
    log_printf("%s\n", rule);
    log_framed("Tarvique v0.1");
    log_framed("for Windows 95,98,ME,NT,2000,XP");
    log_framed("Every combination of the counts you give,");
    log_framed("one line each, written to tvq.txt");
    // "Oct 25 2002" and "17:15:03": 32 characters, 22 spaces to the left.
    log_framed("Compiled on " __DATE__ " " __TIME__);
    log_printf("%s\n", rule);
}

int run(int argc, const char* const* argv)
{
    catch_interruptions();
    open_log();
    log_banner();
    if (has_switch(argc, argv, "r"))
        reverse_order = true;
    int status = exit_done;
    if (argc < 2)
        log_printf("Parameters are not specified!\n");
    else
        status = enumerate_configurations(argc - 1, argv + 1);
    // A request to stop that came when the run had nothing left to stop
    // (after the last line, during a message) still ends the process by
    // its signal; the log says why.
    if (interrupted() && status != run_interrupted)
        log_printf("Interrupted by %s as the run ended\n", interruption_name());
    if (!close_log() && status == exit_done)
        status = exit_failed;
    if (interrupted())
        end_by_interruption();
    return status;
}

}  // namespace

#if defined(_WIN32)

// The command line as the user typed it, in UTF-16, turned into UTF-8. The
// narrow arguments Windows would hand to main pass through the ANSI code
// page, whose best fit turns characters such as a fullwidth digit or a
// minus sign into ASCII ones; in UTF-8 no character outside ASCII has a
// byte that reads as a digit, a sign or a switch prefix.
int wmain(int argc, wchar_t** wide_argv)
{
    std::vector<std::string> arguments;
    std::vector<const char*> argv;
    try {
        for (int i = 0; i < argc; ++i) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string& argument = arguments.emplace_back(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
            if (size > 0)
                WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, argument.data(), size, nullptr, nullptr);
            argument.resize(std::strlen(argument.c_str()));
        }
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
    } catch (const std::bad_alloc&) {
        open_log();
        log_printf("Not enough memory for the command line\n");
        close_log();
        return exit_failed;
    }
    argv.push_back(nullptr);
    return run(argc, argv.data());
}

#else

int main(int argc, char** argv)
{
    return run(argc, argv);
}

#endif
