#include "enumerator.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "progress.h"
#include "shared_state.h"
#include "walk.h"

namespace {

const char* const output_name = "tvq.txt";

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
               "Everything shown here is also written to tvq.log.\n");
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

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// A failed run must not leave a partial tvq.txt that looks complete. Only a
// regular file is removed: a device or a link in its place was put there on
// purpose and stays.
void discard_output()
{
    std::error_code ignored;
    if (std::filesystem::symlink_status(output_name, ignored).type() ==
        std::filesystem::file_type::regular)
        std::filesystem::remove(output_name, ignored);
}

int report_write_failure(int error)
{
    log_printf("Cannot write %s: %s\n", output_name, std::strerror(error));
    discard_output();
    return exit_failed;
}

int write_configurations(const std::vector<std::int32_t>& counts)
{
    // tvq.txt is opened when the first lines are ready, not before: the walk
    // takes all its memory first, so a run that cannot have it leaves the
    // earlier tvq.txt as it was.
    //
    // Binary mode with no stream buffer: the walk hands over chunks of about
    // a megabyte of finished lines, line ends included, and each goes to the
    // system in one write with nothing translated on the way.
    file_handle output;
    int open_error = 0;
    int write_error = 0;
    std::uint64_t bytes_written = 0;
    const auto open_output = [&] {
        output.reset(std::fopen(output_name, "wb"));
        if (!output) {
            open_error = errno != 0 ? errno : EIO;
            return false;
        }
        std::setvbuf(output.get(), nullptr, _IONBF, 0);
        return true;
    };

    configuration_total = 0;
    progress_start(line_total(counts), counts.size() * field_width + platform_line_end.size());
    bool written = false;
    try {
        // Made inside the try: the function object may take memory too.
        const chunk_sink write_chunk = [&](std::string_view chunk) {
            if (!output && !open_output())
                return false;
            if (std::fwrite(chunk.data(), 1, chunk.size(), output.get()) == chunk.size()) {
                bytes_written += chunk.size();
                progress_update(bytes_written);
                return true;
            }
            write_error = errno != 0 ? errno : EIO;
            return false;
        };
        written = walk_positions(counts, reverse_order, platform_line_end, write_chunk);
        progress_finish();
    } catch (const std::bad_alloc&) {
        progress_finish();
        log_printf("Not enough memory for a line of %d positions\n", static_cast<int>(counts.size()));
        if (output) {
            output.reset();
            discard_output();
        }
        return exit_failed;
    }
    if (written && !output)
        written = open_output();   // no line at all: tvq.txt is still made, empty
    if (!written && open_error != 0) {
        log_printf("Cannot create %s: %s\n", output_name, std::strerror(open_error));
        return exit_failed;
    }
    if (!written) {
        output.reset();
        return report_write_failure(write_error);
    }
    errno = 0;
    if (std::fclose(output.release()) != 0)
        return report_write_failure(errno != 0 ? errno : EIO);

    char total[24];
    *std::to_chars(total, total + sizeof total - 1, configuration_total).ptr = '\0';
    log_printf("Total %s configurations\n", total);
    return exit_done;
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
                       arguments[i]);
            return exit_bad_count;
        }
        if (reading.value != 0)
            counts.push_back(reading.value);
    }

    if (counts.empty()) {
        if (!(argument_count == 1 && is_help_request(arguments[0])))
            log_printf("No count given: every argument reads as 0.\n");
        show_usage();
        return exit_done;
    }
    return write_configurations(counts);
}
