#include "message_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "console.h"
#include "interruption.h"
#include "part_record.h"

// Messages are formatted once and the same bytes go to each destination
// through the system's own write, with no stream buffer in between: a
// message is on the console and in tvq.log before log_printf returns, and
// a failed write is seen at once, with its reason.

namespace {

// Once a run is stopping, a destination that takes nothing within this
// long (a paused terminal, a pipe nobody reads) is given up: the signal
// that cut one wait short will not come again to cut the next.
constexpr int patience_ms = 1000;

enum class delivery { whole, failed, given_up };

// Writes all of `text`. A write cut short by a signal that asked nothing
// of tvq is made again; one that a request to stop cut short is made again
// once (on Windows the first request cancels whatever the main thread is
// doing, a console write that was not waiting included), and given up the
// second time.
delivery deliver(native_handle handle, std::string_view text, int& error)
{
    bool cut_once = false;
    while (!text.empty()) {
        if (interrupted() && !ready_for_writing(handle, patience_ms))
            return delivery::given_up;
        std::size_t taken = 0;
        const sys_result written = write_text(handle, text, taken);
        text.remove_prefix(taken);
        if (written.how == sys_result::failed) {
            error = written.error;
            return delivery::failed;
        }
        if (written.how == sys_result::cut_short && interrupted()) {
            if (cut_once)
                return delivery::given_up;
            cut_once = true;
        }
    }
    return delivery::whole;
}

void write_to_console(message_log& messages, std::string_view text)
{
    if (messages.console_gone)
        return;
    int error = 0;
    const delivery done = deliver(standard_handle(1), text, error);
    messages.console_gone = done != delivery::whole;
    messages.console_error = done == delivery::failed ? error : 0;
}

// Notes that tvq.log lost text, and says so on the console, where it is
// the only place left to say it.
void log_failed(message_log& messages, int error)
{
    messages.log = owned_file();
    messages.log_error = error;
    char message[200];
    std::snprintf(message, sizeof message, "Cannot write tvq.log: %s%.*s", std::strerror(error),
                  static_cast<int>(platform_line_end.size()), platform_line_end.data());
    write_to_console(messages, message);
}

void write_to_log(message_log& messages, std::string_view text)
{
    if (!messages.log.is_open())
        return;
    int error = 0;
    switch (deliver(messages.log.handle, text, error)) {
    case delivery::whole:
        return;
    case delivery::given_up:
        // A FIFO a request to stop gave up on: the interruption is told,
        // and tvq.log simply ends there.
        messages.log = owned_file();
        return;
    case delivery::failed:
        log_failed(messages, error);
        return;
    }
}

// tvq.log first: a console that waits (a paused terminal, a full pipe)
// must not keep a message from the log, which is the record of the run.
void write_message(message_log& messages, std::string_view text)
{
    write_to_log(messages, text);
    write_to_console(messages, text);
}

// The text with every "\n" as the platform's line end; as it is where the
// two are the same, or where the heap is too short for the copy.
void write_with_line_ends(message_log& messages, std::string_view text)
{
    if (platform_line_end == "\n") {
        write_message(messages, text);
        return;
    }
    std::string translated;
    try {
        for (char c : text) {
            if (c == '\n')
                translated += platform_line_end;
            else
                translated += c;
        }
    } catch (const std::bad_alloc&) {
        write_message(messages, text);
        return;
    }
    write_message(messages, translated);
}

// Whether the tvq.log here holds a part's record; true also where it
// cannot be read to tell.
bool holds_part_record(const file_facts& log)
{
    if (log.kind != file_kind::regular || log.size == 0)
        return false;
    std::string text;
    if (!read_log(real_file_system(), "tvq.log", text).is_ok())
        return true;
    return text.starts_with(part_record_head) ||
           text.find(std::string("\n") + std::string(part_record_head)) != std::string::npos;
}

// A tvq.log left as an earlier run wrote it, which must not pass for this
// run's record (`how`: what could not be done, for the message), nor vouch
// for this run's tvq.txt if a part's record is in it.
void left_as_it_was(message_log& messages, const file_facts& log, const char* how, int error)
{
    messages.log_open_error = error;
    messages.log_stale = log.kind == file_kind::regular && log.size > 0;
    messages.stale_part_record = holds_part_record(log);
    if (messages.log_stale)
        log_printf(messages, "%s tvq.log: %s; the messages it holds are an earlier run's\n", how,
                   std::strerror(error));
}

}  // namespace

void open_log(message_log& messages, bool part, bool writes_no_output)
{
    const file_facts named = real_file_system().look_at("tvq.log");
    owned_file log;
    if (const sys_result opened = open_log_file(log); !opened.is_ok()) {
        left_as_it_was(messages, named, "Cannot open", opened.error);
        return;
    }
    messages.log_identity = identity_of(log.handle);
    // Where the open file does not say which it is, its name does: it was
    // opened by that name a moment ago.
    if (!messages.log_identity.known && named.kind == file_kind::regular)
        messages.log_identity = named.identity;
    // Only a plain file is claimed or emptied: a device or a FIFO keeps
    // nothing.
    if (!messages.log_identity.known) {
        messages.log = std::move(log);
        return;
    }
    // Claimed before anything else: a part running here keeps its record,
    // also when its messages go to tvq.log as its standard output.
    const sys_result claimed = claim_log_file(log, messages.log_hold, part);
    if (claimed.error == EWOULDBLOCK) {
        if (part) {
            messages.log_in_use = true;
            log_printf(messages, "tvq.log is in use by another run in this folder: this run leaves it alone\n");
        } else {
            messages.log_held_by_part = true;
            log_printf(messages, "tvq.log belongs to a part that runs in this folder: this run leaves it alone\n");
        }
        return;
    }
    if (!claimed.is_ok()) {
        left_as_it_was(messages, named, "Cannot lock", claimed.error);
        return;
    }
    // tvq 3 2 > tvq.log: the console already writes there, and a second
    // copy of each message would stand beside the first. tvq.log a link to
    // tvq.txt: emptying it would empty tvq.txt, which the run then refuses
    // to write, as it stands; the console alone says so.
    if (same_file(messages.log_identity, identity_of(standard_handle(1))) ||
        same_file(messages.log_identity, real_file_system().look_at("tvq.txt").identity))
        return;
    // A run that writes no tvq.txt (a bad command line, a slip of the
    // fingers in a part's folder) leaves a part's record where it is.
    if (writes_no_output && holds_part_record(named)) {
        log_printf(messages, "tvq.log holds a part's record, which this run leaves as it is\n");
        return;
    }
    if (const sys_result emptied = empty_log_file(log); !emptied.is_ok()) {
        left_as_it_was(messages, named, "Cannot empty", emptied.error);
        return;
    }
    messages.log = std::move(log);
}

std::vector<kept_apart> message_files(const message_log& messages)
{
    return {{identity_of(standard_handle(1)), "standard output"},
            {identity_of(standard_handle(2)), "standard error"},
            {messages.log_identity, "tvq.log"}};
}

void log_printf(message_log& messages, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    // Most messages fit the small buffer; a long one (a long argument
    // quoted) takes the heap, and is cut short if the heap is empty.
    char small[1024];
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    std::string large;
    std::string_view text(small, length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), sizeof small - 1));
    if (length >= static_cast<int>(sizeof small)) {
        try {
            large.resize(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(large.data(), large.size(), format, again);
            text = std::string_view(large.data(), static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
        }
    }
    va_end(again);
    va_end(arguments);
    write_with_line_ends(messages, text);
}

bool report_lost_console_text(message_log& messages)
{
    // The way coreutils checks standard output at exit: lost console text
    // fails the run.
    if (!messages.console_gone || messages.console_error == 0 || messages.console_error == EPIPE)
        return false;
    char message[200];
    std::snprintf(message, sizeof message, "Cannot write standard output: %s%.*s",
                  std::strerror(messages.console_error), static_cast<int>(platform_line_end.size()),
                  platform_line_end.data());
    int ignored = 0;
    deliver(standard_handle(2), message, ignored);   // nowhere left to tell of a failure here
    write_to_log(messages, message);
    return true;
}

bool close_log(message_log& messages)
{
    if (messages.log.is_open()) {
        if (const sys_result closed = close_log_file(messages.log); !closed.is_ok())
            log_failed(messages, closed.error);
    }
    return messages.log_error == 0;
}
