#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "interruption.h"
#include "console.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto first_draw = std::chrono::milliseconds(500);
constexpr int echo_room = 2;   // "^C"
constexpr auto redraw_every = std::chrono::milliseconds(250);

// The status line never goes through log_printf: it is for the person at
// the terminal, not for scripts reading standard output or for tvq.log.

// The fields a status line can show, and the lines made of them, fullest
// first.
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

// A status line that cannot be shown is no failure of the run: one write,
// and what it does not take is left out.
void write_status(const std::string& text)
{
    std::size_t taken = 0;
    write_text(standard_handle(2), text, taken);
}

void draw(status_line& progress, std::uint64_t bytes_written, clock_type::time_point now)
{
    const status_figures figures{bytes_written / progress.line_length, bytes_written,
                                 std::chrono::duration<double>(now - progress.start).count(), progress.total_lines};
    // The width is asked again at every redraw, so that a resized window is
    // followed. Three columns are kept free: a line that reached the last
    // column could wrap, and so could the "^C" a terminal echoes after the
    // text; erasing would then leave a row behind.
    const int room = terminal_columns() - 1 - echo_room;
    const std::string text = compose_status_line(figures, room);
    const int width = static_cast<int>(text.size());
    // Redrawn in place: back to the start of the line, and spaces over
    // whatever the previous, longer text left behind.
    const int covered = std::min(progress.drawn_width, room);
    std::string line = "\r";
    line += text;
    line.append(static_cast<std::size_t>(std::max(covered - width, 0)), ' ');
    write_status(line);
    progress.drawn_width = width;
}

}  // namespace

std::string compose_status_line(const status_figures& figures, int room)
{
    std::string fields[end_of_line];
    const double seconds = figures.seconds > 0 ? figures.seconds : 1e-9;
    const double lines_per_second = static_cast<double>(figures.lines) / seconds;
    fields[lines_alone] = grouped(figures.lines) + " lines";
    fields[line_rate] = scaled(lines_per_second, "") + " lines/s";
    fields[byte_rate] = scaled(static_cast<double>(figures.bytes) / seconds, "B/s");
    const bool known = figures.total_lines && *figures.total_lines > 0;
    if (known) {
        const wide_count total = *figures.total_lines;
        fields[lines_of_total] = grouped(figures.lines) + " of " + grouped(total) + " lines";
        // Rounded down: 100% only once the last line is written.
        const double share = static_cast<double>(figures.lines) / static_cast<double>(total);
        fields[percent] = std::to_string(static_cast<int>(share * 100.0)) + "%";
        const double remaining =
            lines_per_second > 0 ? static_cast<double>(total - figures.lines) / lines_per_second : 0;
        // Past 99,999 hours an estimate says no more than that.
        char left[64];
        const auto whole = static_cast<unsigned long long>(std::min(remaining + 0.5, 99999.0 * 3600 + 3599));
        std::snprintf(left, sizeof left, "%s%llu:%02llu:%02llu left", remaining >= 99999.0 * 3600 + 3600 ? ">" : "",
                      whole / 3600, whole / 60 % 60, whole % 60);
        fields[time_left] = left;
    }
    const auto* variants = known ? with_total : without_total;
    const std::size_t variant_count = known ? std::size(with_total) : std::size(without_total);
    for (std::size_t v = 0; v < variant_count; ++v) {
        std::string text;
        for (const field* f = variants[v]; *f != end_of_line; ++f)
            text += (text.empty() ? "" : "  ") + fields[*f];
        if (static_cast<int>(text.size()) <= room)
            return text;
    }
    return "";
}

void progress_start(status_line& progress, std::optional<wide_count> total_lines, std::size_t line_length)
{
    progress.active = standard_error_is_terminal();
    progress.total_lines = total_lines;
    progress.line_length = line_length > 0 ? line_length : 1;
    progress.start = clock_type::now();
    progress.next_draw = progress.start + first_draw;
    progress.drawn_width = 0;
}

void progress_update(status_line& progress, std::uint64_t bytes_written)
{
    if (!progress.active)
        return;
    const clock_type::time_point now = clock_type::now();
    if (now < progress.next_draw)
        return;
    progress.next_draw = now + redraw_every;
    draw(progress, bytes_written, now);
}

void progress_finish(status_line& progress)
{
    // Spaces over the line and over a "^C" the terminal may have echoed
    // after it, or alone at the start of the line.
    const bool echoed = progress.active && interrupted();
    const int drawn = progress.drawn_width > 0 || echoed ? progress.drawn_width + echo_room : 0;
    const int width = std::min(drawn, terminal_columns() - 1);
    if (width > 0) {
        std::string blank(static_cast<std::size_t>(width) + 2, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        write_status(blank);
    }
    progress.drawn_width = 0;
    progress.active = false;
}
