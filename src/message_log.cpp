#include "message_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "output_file.h"

// Messages are formatted once and the same bytes go to each destination
// through the system's own write, with no stream buffer in between: a
// message is on the console and in tvq.log before log_printf returns, and
// a failed write is seen at once, with its reason.

namespace {

struct destinations {
    owned_file log;
    file_identity log_identity;   // the file named tvq.log, also when it is not written
    int log_error = 0;        // why tvq.log stopped taking messages
    int console_error = 0;    // why the console did
    bool console_gone = false;   // given up: failed, or a write a stop request cut short
};

destinations messages;

// Notes that tvq.log lost text, and says so on the console, where it is
// the only place left to say it.
void log_failed(int error)
{
    messages.log = owned_file();
    messages.log_error = error;
    char message[200];
    std::snprintf(message, sizeof message, "Cannot write tvq.log: %s%.*s", std::strerror(error),
                  static_cast<int>(platform_line_end.size()), platform_line_end.data());
    if (!messages.console_gone) {
        const sys_result written = write_standard(1, message);
        messages.console_gone = !written.is_ok();
        messages.console_error = written.error;
    }
}

void write_to_log(std::string_view text)
{
    if (!messages.log.is_open())
        return;
    const sys_result written = write_all(messages.log.handle, text);
    // A stop request that cut a write to a FIFO short: the interruption
    // is told, and tvq.log simply ends there.
    if (written.how == sys_result::stopped)
        messages.log = owned_file();
    else if (!written.is_ok())
        log_failed(written.error);
}

// tvq.log first: a console that waits (a paused terminal, a full pipe)
// must not keep a message from the log, which is the record of the run.
void write_message(std::string_view text)
{
    write_to_log(text);
    if (!messages.console_gone) {
        const sys_result written = write_standard(1, text);
        messages.console_gone = !written.is_ok();
        messages.console_error = written.error;
    }
}

// The text with every "\n" as the platform's line end; as it is where the
// two are the same, or where the heap is too short for the copy.
void write_with_line_ends(std::string_view text)
{
    if (platform_line_end == "\n") {
        write_message(text);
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
        write_message(text);
        return;
    }
    write_message(translated);
}

}  // namespace

void open_log()
{
    owned_file log;
    if (!open_log_file(log).is_ok())
        return;
    messages.log_identity = identity_of(log.handle);
    // tvq 3 2 > tvq.log: the console already writes there, and a second
    // copy of each message would stand beside the first. tvq.log a link to
    // tvq.txt: emptying it would empty tvq.txt, which the run then refuses
    // to write, as it stands; the console alone says so.
    if (same_file(messages.log_identity, identity_of(standard_handle(1))) ||
        same_file(messages.log_identity, look_at(output_name).identity))
        return;
    // Only a plain file is emptied: a device or a FIFO keeps nothing.
    if (!messages.log_identity.known || empty_log_file(log).is_ok())
        messages.log = std::move(log);
}

void log_printf(const char* format, ...)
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
    write_with_line_ends(text);
}

const char* message_file_sharing(const file_identity& file)
{
    if (same_file(file, identity_of(standard_handle(1))))
        return "standard output";
    if (same_file(file, identity_of(standard_handle(2))))
        return "standard error";
    if (same_file(file, messages.log_identity))
        return "tvq.log";
    return nullptr;
}

bool report_lost_console_text()
{
    // The way coreutils checks standard output at exit: lost console text
    // fails the run.
    if (!messages.console_gone || messages.console_error == 0 || messages.console_error == EPIPE)
        return false;
    char message[200];
    std::snprintf(message, sizeof message, "Cannot write standard output: %s%.*s",
                  std::strerror(messages.console_error), static_cast<int>(platform_line_end.size()),
                  platform_line_end.data());
    write_standard(2, message);   // nowhere left to tell of a failure here
    write_to_log(message);
    return true;
}

bool close_log()
{
    if (messages.log.is_open()) {
        if (const sys_result closed = close_file(messages.log); !closed.is_ok())
            log_failed(closed.error);
    }
    return messages.log_error == 0;
}
