/*
 * Turns the output_state a run leaves behind into its closing messages and the run_ending the
 * driver acts on. end_the_run first names or discards tvq.txt, then erases the status line, and
 * only then reports. report_ending tells the cause first, through tell_cause, and then what became
 * of the files, through tell_fate. A stopped run's message counts the lines written, and a no_room
 * refusal spells out the bytes needed, the allowance and the free room.
 */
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
    // When figures.lines is empty because the total is past what wide_count holds, the total is
    // told as "more than" the largest count.
    const std::string all = figures.lines ? decimal(*figures.lines) : "more than " + decimal(wide_count_max);
    log_printf(messages, "Interrupted by %s after %s of %s configurations\n", interruption_name(), written.c_str(),
               all.c_str());
}

// One sentence, and a clause for the earlier tvq.txt's blocks when they
// were not all counted.
void tell_shortfall(message_log& messages, const output_cause& cause)
{
    // Indexed by the value of cause.earlier, so these five clauses must stay in the order of the
    // uncounted enumerators: `no` picks the empty clause and `shared` picks the last.
    static const char* const clauses[] = {
        "",
        ", not counting the earlier tvq.txt, which another name keeps",
        ", not counting the earlier tvq.txt, which another program holds open",
        ", not counting the earlier tvq.txt, since whether another program holds it open cannot be told",
        ", counting of the earlier tvq.txt only the blocks it shares with no other file",
    };
    // Past 128 bits a byte count says no more than that.
    const std::string need = cause.need == wide_count_max
                                 ? "more than " + grouped(wide_count_max) + " bytes"
                                 : grouped(cause.need) + " bytes (" + scaled(static_cast<double>(cause.need), "B") + ")";
    const std::string room = grouped(cause.room) + " bytes (" + scaled(static_cast<double>(cause.room), "B") + ")";
    log_printf(messages,
               "Cannot write tvq.txt: it would take %s, and up to %s more for the file system's own records; its disk "
               "has %s free for it%s; --no-space-check tries all the same\n",
               need.c_str(), grouped(cause.allowance).c_str(), room.c_str(),
               clauses[static_cast<int>(cause.earlier)]);
}

// The done case says nothing, and the four other kinds with messages of their own return early.
// Only `failed` falls through to the second switch, which picks its message by cause.step.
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
        log_printf(messages, "Cannot write tvq.txt: it is the same file as %s\n", cause.about.c_str());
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
    // Looked up once for every step, though link_changed, part_resized and part_differs leave it
    // unused.
    const char* reason = std::strerror(cause.error);
    switch (cause.step) {
    case output_step::creating:
        log_printf(messages, "Cannot create tvq.txt: %s\n", reason);
        return;
    case output_step::replacing:
        log_printf(messages, "Cannot replace tvq.txt: %s\n", reason);
        return;
    case output_step::link_changed:
        log_printf(messages, "Cannot write tvq.txt: its symbolic link changed while it was followed\n");
        return;
    case output_step::taking_turn:
        log_printf(messages, "Cannot lock the folder of tvq.txt against other runs: %s\n", reason);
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
    case output_step::part_resized:
        log_printf(messages, "Cannot read %s: its size has changed since it was looked at\n", cause.about.c_str());
        return;
    case output_step::part_differs:
        log_printf(messages, "Cannot join %s: its line %s is not line %s of the run, which its part record names\n",
                   cause.about.c_str(), decimal(cause.line).c_str(), decimal(cause.run_line).c_str());
        return;
    }
}

// What became of tvq.txt, when there is anything worth a word.
void tell_fate(message_log& messages, const output_state& output)
{
    // A partial name that could not be removed is told on its own and ends the telling, so the
    // earlier file's fate is then left unsaid.
    if (!output.left_name.empty()) {
        log_printf(messages, "Could not remove the incomplete %s: %s\n", output.left_name.c_str(),
                   std::strerror(output.left_error));
        return;
    }
    // Refused before anything was touched, whole under its name, or a FIFO
    // or a device, which keeps nothing: nothing to tell of.
    if (output.phase != output_phase::discarded || output.way == output_way::stream)
        return;
    switch (output.earlier) {
    case earlier_output::none:
        // With no earlier file, the line is said only if a file was made or the run was stopped,
        // so a refusal that made nothing stays silent here.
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
    // A finished run gets no message here; end_the_run tells its total itself.
    if (output.ok())
        return run_ending::done;
    tell_cause(messages, output.cause, figures);
    tell_fate(messages, output);
    // Only a stopped cause maps to run_ending::stopped. Every other failing cause becomes failed,
    // so this never returns bad_usage.
    return output.cause.how == output_cause::kind::stopped ? run_ending::stopped : run_ending::failed;
}

run_ending end_the_run(message_log& messages, output_file& output, status_line& status, bool to_disk,
                       const std::string& word, wide_count lines, const run_figures& figures)
{
    // finish_output can itself fail. ok() is therefore checked again, so a file that failed
    // earlier or while being finished is discarded, never left half-named.
    if (output.state.ok())
        finish_output(output, to_disk);
    if (!output.state.ok())
        discard_output(output);
    // Runs after the file is settled and before any message, so a paused terminal cannot hold back
    // naming or discarding.
    progress_finish(status);
    if (!output.state.ok())
        return report_ending(messages, output.state, figures);
    // `word` is set only for a part whose record was written, so a whole run goes straight to its
    // total.
    if (!word.empty())
        log_printf(messages, "%s\n", word.c_str());
    // `lines` here is the count returned by the writer, not the figures' count from the bytes,
    // which only a stopped run's message uses.
    log_printf(messages, "Total %s configurations\n", decimal(lines).c_str());
    return run_ending::done;
}
