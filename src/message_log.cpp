#include "message_log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Text mode, so that on Windows every "\n" reaches the file as CR LF, the
// same line ends as the console text it mirrors.
std::unique_ptr<std::FILE, file_closer> log_stream;

}  // namespace

void open_log()
{
    log_stream.reset(std::fopen("tvq.log", "w"));
}

void close_log()
{
    log_stream.reset();
}

void log_printf(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    // One formatting pass per destination, each over its own copy of the
    // arguments: a va_list is spent once it has been read.
    std::va_list for_log;
    va_copy(for_log, arguments);
    std::vprintf(format, arguments);
    if (log_stream)
        std::vfprintf(log_stream.get(), format, for_log);
    va_end(for_log);
    va_end(arguments);
}
