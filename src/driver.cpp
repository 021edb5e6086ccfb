// The process entry: banner, switch, parameters, the run, and how the
// process ends.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "enumerator.h"
#include "interruption.h"
#include "join.h"
#include "message_log.h"
#include "switch_finder.h"
#include "system.h"

namespace {

constexpr int banner_width = 79;

// Exit statuses.
constexpr int exit_done = 0;        // a complete run, the usage text, the version
constexpr int exit_failed = 1;      // tvq.txt not written, memory short, the console or tvq.log failed
constexpr int exit_bad_usage = 2;   // a count out of range, a bad part, seed or sample

void log_framed(message_log& messages, const char* text)
{
    // Centred between the two frame asterisks; an odd leftover space goes
    // to the right.
    const int inner = banner_width - 2;
    const int length = static_cast<int>(std::strlen(text));
    const int left = (inner - length) / 2;
    const int right = inner - length - left;
    log_printf(messages, "*%*s%s%*s*\n", left, "", text, right, "");
}

void log_banner(message_log& messages)
{
    // A literal, not a string built at run time: the banner is printed even
    // when memory is short.
    static const char rule[] =
        "*******************************************************************************";
    static_assert(sizeof rule == banner_width + 1);
    log_printf(messages, "%s\n", rule);
    log_framed(messages, "Tarvique v0.1");
    log_framed(messages, "for Windows 95,98,ME,NT,2000,XP");
    log_framed(messages, "Every combination of the counts you give,");
    log_framed(messages, "one line each, written to tvq.txt");
    // "Oct 25 2002" and "17:15:03": 32 characters, 22 spaces to the left.
    log_framed(messages, "Compiled on " __DATE__ " " __TIME__);
    log_printf(messages, "%s\n", rule);
}

void show_usage(message_log& messages)
{
    log_printf(messages, "Usage: tvq [-r] [--part=K/N] [--shuffle[=SEED]] [--sample=M] [--cover=T]\n"
               "           [--no-space-check] [--sync] COUNT...\n"
               "       tvq --join [--no-space-check] [--sync] DIR...\n"
               "Writes every configuration of the counts to tvq.txt, one line each:\n"
               "one value per position, from 1 to its count, the last position\n"
               "varying fastest, every value right-aligned in 10 columns.\n"
               "  COUNT  how many values a position takes, a whole number up to\n"
               "         2147483647; an argument that reads as 0 is ignored, and a\n"
               "         negative count gives no lines.\n"
               "  -r     list the positions of each line from the last to the first;\n"
               "         also /r or \\r, in either case, anywhere on the line.\n"
               "  --part=K/N        write only the K-th of N slices of the lines, for\n"
               "                    runs that share the work: parts 1 to N, joined in\n"
               "                    order, are the whole tvq.txt.\n"
               "  --shuffle[=SEED]  write the lines in a random order that the seed, a\n"
               "                    whole number up to 18446744073709551615, fixes;\n"
               "                    without one, a seed is drawn and told in the log.\n"
               "  --sample=M        write the first M lines of that order: a random\n"
               "                    sample without repeats; --shuffle=SEED sets its seed.\n"
               "  --cover=T         write only a covering set: lines in which every\n"
               "                    combination of values of any T positions appears.\n"
               "  --join DIR...     join the parts that ran in the folders DIR into\n"
               "                    tvq.txt, in part order, once their records show\n"
               "                    them whole and of one run.\n"
               "  --no-space-check  write even when the output looks too large for\n"
               "                    its disk (a disk that compresses what it stores).\n"
               "  --sync            force tvq.txt to the disk before naming it.\n"
               "  --help, -h, /?    show this text, and do nothing else.\n"
               "  --version         show tvq's version, and do nothing else.\n"
               "A run's messages also go to tvq.log; man tvq tells every ending.\n");
}

int status_of(run_ending ending)
{
    switch (ending) {
    case run_ending::done: return exit_done;
    case run_ending::bad_usage: return exit_bad_usage;
    case run_ending::failed:
    case run_ending::stopped: break;
    }
    return exit_failed;
}

// Whether a run that would write tvq.txt may: not where tvq.log vouches
// for the tvq.txt here and this run cannot take that back.
bool may_write_here(message_log& messages)
{
    if (messages.log_held_by_part) {
        log_printf(messages, "Cannot write tvq.txt here while a part runs in this folder: its record in tvq.log "
                             "vouches for the tvq.txt beside it\n");
        return false;
    }
    if (messages.stale_part_record) {
        log_printf(messages, "Cannot write tvq.txt here: tvq.log, which this run cannot empty, holds a part's record "
                             "(or cannot be read to tell) that would vouch for this run's tvq.txt; the earlier "
                             "tvq.txt is left as it was\n");
        return false;
    }
    return true;
}

// What the arguments after the program name ask for.
run_ending act_on(message_log& messages, const command_line& request, int argument_count, bool reverse)
{
    switch (request.what) {
    case command_line::action::walk:
        if (!may_write_here(messages))
            return run_ending::failed;
        return enumerate_configurations(messages, request, reverse);
    case command_line::action::join:
        if (!may_write_here(messages))
            return run_ending::failed;
        return join_parts(messages, request);
    case command_line::action::no_count:
        log_printf(messages, "No count given: every argument reads as 0.\n");
        show_usage(messages);
        return run_ending::done;
    case command_line::action::help:
        show_usage(messages);
        return run_ending::done;
    case command_line::action::version:
        // One line a script can read as it is: the name and the version.
        log_printf(messages, "tvq %s\n", TVQ_VERSION);
        return run_ending::done;
    case command_line::action::refuse:
        log_printf(messages, "%s", request.refusal.c_str());
        return run_ending::bad_usage;
    case command_line::action::no_memory:
        log_printf(messages, "Not enough memory for %d counts\n", argument_count);
        return run_ending::failed;
    }
    return run_ending::failed;
}

// A little memory kept aside from the start and given back when the heap
// first runs dry, so that what follows (the exception that tells of it,
// the messages that say so) still finds some: under a tight limit the
// runtime may not even have its own reserve for exceptions.
char* rainy_day = nullptr;

void give_back_the_reserve()
{
    if (rainy_day == nullptr) {
        std::set_new_handler(nullptr);   // the next failure throws
        return;
    }
    std::free(rainy_day);
    rainy_day = nullptr;
}

int run(int argc, const char* const* argv)
{
    rainy_day = static_cast<char*>(std::malloc(16 * 1024));
    std::set_new_handler(give_back_the_reserve);
    catch_interruptions();
    // Without even the reserve, no failure could be told: the heap is gone
    // before the run has begun.
    const bool heap_left = rainy_day != nullptr;
    // Read before tvq.log is opened, which a part run claims for itself.
    const command_line request = read_command_line(argc - 1, argv + 1);
    // The help and the version are the only words of such a run, on the
    // console alone, as in other tools: no banner, and no tvq.log, which
    // holds what an earlier run said (a part's record among it).
    const bool asks_only_to_be_told =
        request.what == command_line::action::help || request.what == command_line::action::version;
    message_log messages;
    if (!asks_only_to_be_told) {
        const bool writes = request.what == command_line::action::walk ||
                            (request.what == command_line::action::join && !folder_that_is_here(request));
        open_log(messages, request.what == command_line::action::walk && request.part.has_value(),
                 argc < 2 || !writes);
        log_banner(messages);
    }
    const bool reverse = has_switch(argc, argv, "r");
    run_ending ending = run_ending::done;
    if (!heap_left) {
        log_printf(messages, "Not enough memory to begin\n");
        ending = run_ending::failed;
    } else if (argc < 2)
        log_printf(messages, "Parameters are not specified!\n");
    else
        ending = act_on(messages, request, argc - 1, reverse);
    // A request to stop that came when the run had nothing left to stop
    // (after the last line, during a message), or one that came as a call
    // failed for a reason of its own, still ends the process by its
    // signal; the log says why. Looked at once: one that comes after this
    // has come too late to be told, and the status must agree with the
    // last message.
    const bool stop = interrupted();
    if (stop && ending != run_ending::stopped)
        log_printf(messages, "Interrupted by %s as the run ended\n", interruption_name());
    int status = status_of(ending);
    const bool console_lost = report_lost_console_text(messages);
    const bool log_whole = close_log(messages);
    if ((console_lost || !log_whole) && status == exit_done)
        status = exit_failed;
    if (stop)
        end_by_interruption();
    return status;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** wide_argv)
{
    std::vector<std::string> arguments;
    std::vector<const char*> argv;
    try {
        arguments = utf8_arguments(argc, wide_argv);
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        message_log messages;
        open_log(messages);
        log_printf(messages, "Not enough memory for the command line\n");
        close_log(messages);
        return exit_failed;
    }
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv)
{
    return run(argc, argv);
}
#endif
