#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "interruption.h"

namespace {

#if defined(_WIN32)

// A console, not merely a character device: NUL is one too.
bool stderr_is_terminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) && info.dwSize.X > 0)
        return info.dwSize.X;
    return 80;
}

#else

bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

int terminal_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

#endif

using clock_type = std::chrono::steady_clock;

constexpr auto first_draw = std::chrono::milliseconds(500);
constexpr int echo_room = 2;   // "^C"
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

// The fields a status line can show, and the lines made of them, fullest
// first. As the terminal narrows, fields are dropped, least useful first,
// down to nothing at all.
enum field { lines_of_total, lines_alone, percent, line_rate, byte_rate, time_left, end_of_line };

constexpr field with_total[][6] = {
    {lines_of_total, percent, line_rate, byte_rate, time_left, end_of_line},
    {lines_of_total, percent, line_rate, time_left, end_of_line},
    {lines_of_total, percent, time_left, end_of_line},
    {lines_alone, percent, time_left, end_of_line},
    {percent, time_left, end_of_line},
    {percent, end_of_line},
};
constexpr field without_total[][6] = {
    {lines_alone, line_rate, byte_rate, end_of_line},
    {lines_alone, line_rate, end_of_line},
    {lines_alone, end_of_line},
};

// Writes the fullest line that fits in `room` columns into `text`; returns
// its width.
int compose(char (&text)[200], int room, std::uint64_t lines, std::uint64_t bytes_written, double seconds)
{
    char done[32], all[32], rate[16], bytes_rate[16];
    char fields[end_of_line][80] = {};
    const double lines_per_second = static_cast<double>(lines) / seconds;
    grouped(lines, done);
    scaled(lines_per_second, rate);
    scaled(static_cast<double>(bytes_written) / seconds, bytes_rate);
    std::snprintf(fields[lines_alone], sizeof fields[0], "%s lines", done);
    std::snprintf(fields[line_rate], sizeof fields[0], "%s lines/s", rate);
    std::snprintf(fields[byte_rate], sizeof fields[0], "%sB/s", bytes_rate);
    const bool known = progress.total_lines && *progress.total_lines > 0;
    if (known) {
        const std::uint64_t total = *progress.total_lines;
        std::snprintf(fields[lines_of_total], sizeof fields[0], "%s of %s lines", done, grouped(total, all));
        // Rounded down: 100% only once the last line is written.
        const double share = static_cast<double>(lines) / static_cast<double>(total);
        std::snprintf(fields[percent], sizeof fields[0], "%d%%", static_cast<int>(share * 100.0));
        const double remaining = lines_per_second > 0 ? static_cast<double>(total - lines) / lines_per_second : 0;
        const auto s = static_cast<unsigned long long>(remaining + 0.5);
        std::snprintf(fields[time_left], sizeof fields[0], "%llu:%02llu:%02llu left", s / 3600, s / 60 % 60, s % 60);
    }
    const auto* variants = known ? with_total : without_total;
    const std::size_t variant_count = known ? std::size(with_total) : std::size(without_total);
    for (std::size_t v = 0; v < variant_count; ++v) {
        int width = 0;
        for (const field* f = variants[v]; *f != end_of_line; ++f)
            width += std::snprintf(text + width, sizeof text - static_cast<std::size_t>(width), "%s%s",
                                   width > 0 ? "  " : "", fields[*f]);
        if (width <= room)
            return width;
    }
    text[0] = '\0';
    return 0;
}

void draw(std::uint64_t bytes_written, clock_type::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    const std::uint64_t lines = bytes_written / progress.line_length;
    // The width is asked again at every redraw, so that a resized window is
    // followed. Three columns are kept free: a line that reached the last
    // column could wrap, and so could the "^C" a terminal echoes after the
    // text; erasing would then leave a row behind.
    const int room = terminal_columns() - 1 - echo_room;
    char text[200];
    const int width = compose(text, room, lines, bytes_written, seconds);
    // Redrawn in place: back to the start of the line, and spaces over
    // whatever the previous, longer text left behind.
    const int pad = std::min(progress.drawn_width, room) > width ? std::min(progress.drawn_width, room) - width : 0;
    std::fprintf(stderr, "\r%s%*s", text, pad, "");
    std::fflush(stderr);
    progress.drawn_width = width;
}

}  // namespace

void progress_start(std::optional<std::uint64_t> total_lines, std::size_t line_length)
{
    progress.active = stderr_is_terminal();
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
    // Spaces over the line and over a "^C" the terminal may have echoed
    // after it, or alone at the start of the line.
    const bool echoed = progress.active && interrupted();
    const int drawn = progress.drawn_width > 0 || echoed ? progress.drawn_width + echo_room : 0;
    const int width = std::min(drawn, terminal_columns() - 1);
    if (width > 0) {
        std::fprintf(stderr, "\r%*s\r", width, "");
        std::fflush(stderr);
    }
    progress.drawn_width = 0;
    progress.active = false;
}
