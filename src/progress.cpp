#include "progress.h"

#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define tvq_stderr_is_terminal() (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define tvq_stderr_is_terminal() (isatty(STDERR_FILENO) != 0)
#endif

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto first_draw = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(250);

// The status line never goes through log_printf: it is for the person at
// the terminal, not for scripts reading standard output or for tvq.log.
struct progress_state {
    bool active = false;
    std::optional<std::uint64_t> total_lines;
    std::size_t line_length = 1;
    clock_type::time_point start;
    clock_type::time_point next_draw;
    int drawn_width = 0;   // columns of the line on screen, 0 when none
} progress;

// 1234567 -> "1,234,567"
const char* grouped(std::uint64_t value, char (&text)[32])
{
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    int out = 0;
    for (int i = 0; i < length; ++i) {
        if (i > 0 && (length - i) % 3 == 0)
            text[out++] = ',';
        text[out++] = digits[i];
    }
    text[out] = '\0';
    return text;
}

// 12345678.9 -> "12.3M"
void scaled(double value, char (&text)[16])
{
    const char* units = " kMGTP";
    int unit = 0;
    while (value >= 1000.0 && units[unit + 1] != '\0') {
        value /= 1000.0;
        ++unit;
    }
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f" : "%.1f%c", value, units[unit]);
}

void draw(std::uint64_t bytes_written, clock_type::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    const std::uint64_t lines = bytes_written / progress.line_length;
    char done[32], all[32], line_rate[16], byte_rate[16];
    scaled(static_cast<double>(lines) / seconds, line_rate);
    scaled(static_cast<double>(bytes_written) / seconds, byte_rate);

    char text[200];
    int width = 0;
    if (progress.total_lines && *progress.total_lines > 0) {
        const double share = static_cast<double>(lines) / static_cast<double>(*progress.total_lines);
        const double rate = static_cast<double>(lines) / seconds;
        const double left = rate > 0 ? static_cast<double>(*progress.total_lines - lines) / rate : 0;
        const unsigned long long left_seconds = static_cast<unsigned long long>(left + 0.5);
        width = std::snprintf(text, sizeof text, "%s of %s lines  %.0f%%  %s lines/s  %sB/s  %llu:%02llu:%02llu left",
                              grouped(lines, done), grouped(*progress.total_lines, all), share * 100.0,
                              line_rate, byte_rate, left_seconds / 3600, left_seconds / 60 % 60, left_seconds % 60);
    } else {
        width = std::snprintf(text, sizeof text, "%s lines  %s lines/s  %sB/s",
                              grouped(lines, done), line_rate, byte_rate);
    }
    // Redrawn in place: back to the start of the line, and spaces over
    // whatever the previous, longer text left behind.
    const int pad = progress.drawn_width > width ? progress.drawn_width - width : 0;
    std::fprintf(stderr, "\r%s%*s", text, pad, "");
    std::fflush(stderr);
    progress.drawn_width = width;
}

}  // namespace

void progress_start(std::optional<std::uint64_t> total_lines, std::size_t line_length)
{
    progress.active = tvq_stderr_is_terminal();
    progress.total_lines = total_lines;
    progress.line_length = line_length > 0 ? line_length : 1;
    progress.start = clock_type::now();
    progress.next_draw = progress.start + first_draw;
    progress.drawn_width = 0;
}

void progress_update(std::uint64_t bytes_written)
{
    if (!progress.active)
        return;
    const clock_type::time_point now = clock_type::now();
    if (now < progress.next_draw)
        return;
    progress.next_draw = now + redraw_every;
    draw(bytes_written, now);
}

void progress_finish()
{
    if (progress.drawn_width > 0) {
        std::fprintf(stderr, "\r%*s\r", progress.drawn_width, "");
        std::fflush(stderr);
    }
    progress.drawn_width = 0;
    progress.active = false;
}
