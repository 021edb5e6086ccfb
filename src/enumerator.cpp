#include "enumerator.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interruption.h"
#include "message_log.h"
#include "output_file.h"
#include "progress.h"
#include "shared_state.h"
#include "walk.h"

namespace {

bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_help_request(std::string_view argument)
{
    return argument == "--help" || argument == "-h" || argument == "/?";
}

void show_usage()
{
    log_printf("Usage: tvq [-r] COUNT...\n"
               "Writes every configuration of the counts to tvq.txt, one line each:\n"
               "one value per position, from 1 to its count, the last position\n"
               "varying fastest, every value right-aligned in 10 columns.\n"
               "  COUNT  how many values a position takes, a whole number up to\n"
               "         2147483647; an argument that reads as 0 is ignored, and a\n"
               "         negative count gives no lines.\n"
               "  -r     list the positions of each line from the last to the first;\n"
               "         also /r or \\r, in either case, anywhere on the line.\n"
               "  --help     alone: show this text.\n"
               "  --version  alone: show tvq's version.\n"
               "Everything shown here is also written to tvq.log.\n");
}

// The length of the well-formed UTF-8 character at `c`, 0 when it is not
// one (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t utf8_length(const unsigned char* c, std::uint32_t& code_point)
{
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (c[0] >= 0xc2 && c[0] <= 0xdf) {
        length = 2, least = 0x80, code_point = c[0] & 0x1fu;
    } else if (c[0] >= 0xe0 && c[0] <= 0xef) {
        length = 3, least = 0x800, code_point = c[0] & 0x0fu;
    } else if (c[0] >= 0xf0 && c[0] <= 0xf4) {
        length = 4, least = 0x10000, code_point = c[0] & 0x07u;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((c[i] & 0xc0) != 0x80)
            return 0;   // a NUL ends the text here too
        code_point = code_point << 6 | (c[i] & 0x3fu);
    }
    if (code_point < least || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff))
        return 0;
    return length;
}

// An argument as a message may quote it: control characters (C0, DEL and
// C1, in UTF-8 or as a lone byte) and bytes that are not UTF-8 are written
// as escapes (\n, \x1b, \u009b, \xff), so that an argument cannot start a
// line of its own in tvq.log (a false "Total") or send the terminal a
// command. Everything else, letters outside ASCII included, stands as typed.
std::string printable(const char* argument)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    try {
        for (const auto* c = reinterpret_cast<const unsigned char*>(argument); *c != '\0';) {
            std::uint32_t code_point = 0;
            if (*c == '\n') {
                text += "\\n";
            } else if (*c == '\t') {
                text += "\\t";
            } else if (*c == '\r') {
                text += "\\r";
            } else if (*c < 0x20 || *c == 0x7f) {
                text += {'\\', 'x', hex[*c >> 4], hex[*c & 15]};
            } else if (*c < 0x80) {
                text += static_cast<char>(*c);
            } else if (const std::size_t length = utf8_length(c, code_point); length == 0) {
                text += {'\\', 'x', hex[*c >> 4], hex[*c & 15]};
            } else if (code_point <= 0x9f) {
                text += {'\\', 'u', '0', '0', hex[code_point >> 4], hex[code_point & 15]};
                c += length;
                continue;
            } else {
                text.append(reinterpret_cast<const char*>(c), length);
                c += length;
                continue;
            }
            ++c;
        }
    } catch (const std::bad_alloc&) {
        return "...";
    }
    return text;
}

// The number of lines the counts give, when it fits in 64 bits.
std::optional<std::uint64_t> line_total(const std::vector<std::int32_t>& counts)
{
    std::uint64_t lines = 1;
    for (std::int32_t count : counts) {
        if (count <= 0)
            return 0;
        const auto factor = static_cast<std::uint64_t>(count);
        if (lines > UINT64_MAX / factor)
            return std::nullopt;
        lines *= factor;
    }
    return lines;
}

// Plain digits, for the message that tells how far an interrupted run got.
struct decimal {
    char text[24];
    explicit decimal(std::uint64_t value) { *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0'; }
};

void report_interruption(std::uint64_t lines_written, std::optional<std::uint64_t> total)
{
    const decimal written(lines_written);
    if (total)
        log_printf("Interrupted by %s after %s of %s configurations\n", interruption_name(), written.text,
                   decimal(*total).text);
    else
        log_printf("Interrupted by %s after %s of more than %s configurations\n", interruption_name(),
                   written.text, decimal(UINT64_MAX).text);
}

int write_configurations(const std::vector<std::int32_t>& counts)
{
    // tvq.txt is opened when the first lines are ready, not before: the walk
    // takes all its memory first, so a run that cannot have it leaves the
    // earlier tvq.txt as it was.
    output_file output;
    const std::optional<std::uint64_t> total = line_total(counts);
    const std::size_t line_length = counts.size() * field_width + platform_line_end.size();

    configuration_total = 0;
    progress_start(total, line_length);
    bool finished = false;
    try {
        // Made inside the try: the function object may take memory too.
        const chunk_sink write_lines = [&](std::string_view chunk) {
            if (!write_chunk(output, chunk))
                return false;
            progress_update(output.bytes_written);
            return true;
        };
        finished = walk_positions(counts, reverse_order, platform_line_end, write_lines);
    } catch (const std::bad_alloc&) {
        progress_finish();
        discard_output(output);
        log_printf("Not enough memory for a line of %d positions\n", static_cast<int>(counts.size()));
        report_discard(output);
        return exit_failed;
    }
    progress_finish();

    if (finished && finish_output(output)) {
        log_printf("Total %s configurations\n", decimal(static_cast<std::uint64_t>(configuration_total)).text);
        return exit_done;
    }
    // The incomplete file goes first: a second Ctrl-C, or a console slow
    // to take the messages, must not find it still there.
    discard_output(output);
    if (output.error == EINTR) {
        // Whole lines, counted from the bytes: a pipe may have taken part of
        // a chunk before the write was given up.
        report_interruption(output.bytes_written / line_length, total);
        if (!output.opened)
            log_printf("%s was not opened, and is left as it was\n", output_name);
    } else if (output.shared_with != nullptr) {
        log_printf("Cannot write %s: it is the same file as %s\n", output_name, output.shared_with);
    } else {
        log_printf("Cannot %s %s: %s\n", output.opened ? "write" : "create", output_name,
                   std::strerror(output.error));
    }
    report_discard(output);
    return output.error == EINTR ? run_interrupted : exit_failed;
}

}  // namespace

count_reading read_count(const char* text)
{
    while (is_white_space(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // The magnitude saturates just past the largest one allowed, so that any
    // number of digits is read without overflow.
    constexpr std::uint64_t limit = std::uint64_t{1} << 31;   // 2147483648
    std::uint64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        magnitude = std::min(magnitude * 10 + static_cast<std::uint64_t>(*text - '0'), limit + 1);
    if (magnitude > limit || (magnitude == limit && !negative))
        return {0, false};
    const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude)
                                        : static_cast<std::int64_t>(magnitude);
    return {static_cast<std::int32_t>(value), true};
}

int enumerate_configurations(int argument_count, const char* const* arguments)
{
    std::vector<std::int32_t> counts;
    try {
        counts.reserve(static_cast<std::size_t>(argument_count));
    } catch (const std::bad_alloc&) {
        log_printf("Not enough memory for %d counts\n", argument_count);
        return exit_failed;
    }
    for (int i = 0; i < argument_count; ++i) {
        const count_reading reading = read_count(arguments[i]);
        if (!reading.in_range) {
            log_printf("Count \"%s\" is out of range: counts go from -2147483648 to 2147483647\n",
                       printable(arguments[i]).c_str());
            return exit_bad_count;
        }
        if (reading.value != 0)
            counts.push_back(reading.value);
    }

    if (counts.empty() && argument_count == 1 && std::string_view(arguments[0]) == "--version") {
        // One line a script can read as it is: the name and the version.
        log_printf("tvq %s\n", TVQ_VERSION);
        return exit_done;
    }
    if (counts.empty()) {
        if (!(argument_count == 1 && is_help_request(arguments[0])))
            log_printf("No count given: every argument reads as 0.\n");
        show_usage();
        return exit_done;
    }
    return write_configurations(counts);
}
