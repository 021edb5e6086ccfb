#include "ending.h"

#include <cstring>
#include <string>

#include "interruption.h"
#include "message_log.h"
#include "output_file.h"
#include "progress.h"

namespace {

// "Interrupted by SIGINT after 1234 of 1000000 configurations"
void tell_interruption(message_log& messages, const run_figures& figures)
{
    const std::string written = decimal(figures.lines_written);
    const std::string all = figures.lines ? decimal(*figures.lines) : "more than " + decimal(wide_count_max);
    log_printf(messages, "Interrupted by %s after %s of %s configurations\n", interruption_name(), written.c_str(),
               all.c_str());
}

void tell_shortfall(message_log& messages, const output_cause& cause)
{
    // Past 128 bits a byte count says no more than that.
    const std::string need = cause.need == wide_count_max
                                 ? "more than " + grouped(wide_count_max) + " bytes"
                                 : grouped(cause.need) + " bytes (" + scaled(static_cast<double>(cause.need), "B") + ")";
    const std::string allowance = grouped(cause.allowance);
    const std::string room = grouped(cause.room) + " bytes (" + scaled(static_cast<double>(cause.room), "B") + ")";
    const char* format = nullptr;
    switch (cause.earlier) {
    case uncounted::no:
        format = "Cannot write tvq.txt: it would take %s, and up to %s more for the file system's own records; its "
                 "disk has %s free for it; --no-space-check tries all the same\n";
        break;
    case uncounted::other_names:
        format = "Cannot write tvq.txt: it would take %s, and up to %s more for the file system's own records; its "
                 "disk has %s free for it, not counting the earlier tvq.txt, which another name keeps; "
                 "--no-space-check tries all the same\n";
        break;
    case uncounted::held_open:
        format = "Cannot write tvq.txt: it would take %s, and up to %s more for the file system's own records; its "
                 "disk has %s free for it, not counting the earlier tvq.txt, which another program holds open; "
                 "--no-space-check tries all the same\n";
        break;
    case uncounted::shared:
        format = "Cannot write tvq.txt: it would take %s, and up to %s more for the file system's own records; "
                 "its disk has %s free for it, counting of the earlier tvq.txt only the blocks it shares with no "
                 "other file; --no-space-check tries all the same\n";
        break;
    case uncounted::unknown:
        format = "Cannot write tvq.txt: it would take %s, and up to %s more for the file system's own records; its "
                 "disk has %s free for it, not counting the earlier tvq.txt, since whether another program holds "
                 "it open cannot be told; --no-space-check tries all the same\n";
        break;
    }
    log_printf(messages, format, need.c_str(), allowance.c_str(), room.c_str());
}

void tell_cause(message_log& messages, const output_cause& cause, const run_figures& figures)
{
    using kind = output_cause::kind;
    switch (cause.how) {
    case kind::done:
        return;
    case kind::stopped:
        tell_interruption(messages, figures);
        return;
    case kind::shared:
        log_printf(messages, "Cannot write tvq.txt: it is the same file as %s\n", cause.shared_with);
        return;
    case kind::in_use:
        log_printf(messages, "Cannot write tvq.txt: another run is writing it in place\n");
        return;
    case kind::no_room:
        tell_shortfall(messages, cause);
        return;
    case kind::no_memory:
        log_printf(messages, "Not enough memory for a line of %d positions\n", cause.positions);
        return;
    case kind::failed:
        break;
    }
    const char* reason = std::strerror(cause.error);
    switch (cause.step) {
    case output_step::creating:
        log_printf(messages, "Cannot create tvq.txt: %s\n", reason);
        return;
    case output_step::replacing:
        log_printf(messages, "Cannot replace tvq.txt: %s\n", reason);
        return;
    case output_step::writing:
        log_printf(messages, "Cannot write tvq.txt: %s\n", reason);
        return;
    case output_step::forcing_name:
        log_printf(messages, "Cannot force to the disk the name of tvq.txt: %s\n", reason);
        return;
    case output_step::reading_part:
        log_printf(messages, "Cannot read %s: %s\n", cause.about.c_str(), reason);
        return;
    case output_step::part_cut:
        log_printf(messages, "Cannot read %s: it has become shorter than its part record says\n", cause.about.c_str());
        return;
    case output_step::part_replaced:
        log_printf(messages, "Cannot read %s: another file has taken its place since it was looked at\n",
                   cause.about.c_str());
        return;
    }
}

// What became of tvq.txt, when there is anything worth a word.
void tell_fate(message_log& messages, const output_state& output)
{
    switch (output.left) {
    case leftover::partial_name:
        log_printf(messages, "Could not remove the incomplete %s: %s\n", output.left_name.c_str(),
                   std::strerror(output.left_error));
        return;
    case leftover::emptied:
        log_printf(messages, "Emptied the incomplete tvq.txt, which was written in place\n");
        return;
    case leftover::not_emptied:
        log_printf(messages, "Could not empty the incomplete tvq.txt: %s\n", std::strerror(output.left_error));
        return;
    case leftover::nothing:
        break;
    }
    // Refused before anything was touched, whole under its name, a FIFO or
    // a device, which keeps nothing, or another run's to write: nothing to
    // tell of.
    if (output.phase != output_phase::discarded || output.way == output_way::stream ||
        output.cause.how == output_cause::kind::in_use)
        return;
    switch (output.earlier) {
    case earlier_output::none:
        if (output.made || output.cause.how == output_cause::kind::stopped)
            log_printf(messages, "No tvq.txt was written\n");
        return;
    case earlier_output::kept:
        log_printf(messages, "No tvq.txt was written; the earlier one is left as it was\n");
        return;
    case earlier_output::removed:
        log_printf(messages, "No tvq.txt was written; the earlier one was removed when writing began\n");
        return;
    case earlier_output::gone:
        log_printf(messages, "No tvq.txt was written; the earlier one is gone, removed meanwhile by another program\n");
        return;
    case earlier_output::replaced:
        log_printf(messages, "No tvq.txt was written; the one there now is not the earlier one, and is left alone\n");
        return;
    }
}

}  // namespace

run_ending report_ending(message_log& messages, const output_state& output, const run_figures& figures)
{
    if (output.ok())
        return run_ending::done;
    tell_cause(messages, output.cause, figures);
    tell_fate(messages, output);
    return output.cause.how == output_cause::kind::stopped ? run_ending::stopped : run_ending::failed;
}

run_ending end_the_run(message_log& messages, output_file& output, status_line& status, bool to_disk,
                       const std::string& word, wide_count lines, const run_figures& figures)
{
    if (output.state.ok())
        finish_output(output, to_disk);
    if (!output.state.ok())
        discard_output(output);
    progress_finish(status);
    if (!output.state.ok())
        return report_ending(messages, output.state, figures);
    if (!word.empty())
        log_printf(messages, "%s\n", word.c_str());
    log_printf(messages, "Total %s configurations\n", decimal(lines).c_str());
    return run_ending::done;
}
