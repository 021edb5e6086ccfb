// libFuzzer target over the parts of tvq that read outside input: the count
// reader, the switch finder, and a small walk checked byte for byte against
// the straightforward reference.
//
// Input layout: byte 0 picks the walk's options, the next bytes (up to
// five) are counts, and the rest is a NUL-separated command line.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "enumerator.h"
#include "reference_walk.h"
#include "shared_state.h"
#include "switch_finder.h"
#include "walk.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The count reader against strtoll, which reads the same syntax in the "C"
// locale and reports overflow in its own way.
void check_count(const std::string& text)
{
    const count_reading got = read_count(text.c_str());
    errno = 0;
    const long long wide = std::strtoll(text.c_str(), nullptr, 10);
    const bool fits = errno != ERANGE && wide >= INT32_MIN && wide <= INT32_MAX;
    check(got.in_range == fits);
    if (fits)
        check(got.value == wide);
}

void check_walk(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    const std::uint8_t options = data[0];
    const std::size_t n = std::min<std::size_t>(1 + (options & 3), size - 1);
    std::vector<std::int32_t> counts;
    std::int64_t lines = 1;
    for (std::size_t i = 0; i < n; ++i) {
        // Mostly 1..40, sometimes a count near a power of ten, rarely negative.
        const std::uint8_t b = data[1 + i];
        std::int32_t count = b < 200 ? 1 + b % 40 : b < 250 ? 95 + (b - 200) % 20 : -1;
        if (count > 0 && lines * count > 20000)
            count = 1;
        counts.push_back(count);
        lines *= count > 0 ? count : 1;
    }
    const bool reverse = (options & 4) != 0;
    const std::string_view line_end = (options & 8) != 0 ? "\r\n" : "\n";
    static const std::size_t tiles[] = {0, 25, 97, 512, 4096, default_tile_bytes, 64, 1000};
    const std::size_t tile = tiles[(options >> 4) & 7];

    std::string got;
    configuration_total = 0;
    check(walk_positions(counts, reverse, line_end,
                         [&](std::string_view chunk) {
                             got.append(chunk);
                             return true;
                         },
                         tile));
    const std::string expected = reference_walk(counts, reverse, line_end);
    check(got == expected);
    std::int64_t expected_lines = 0;
    for (std::size_t at = expected.find('\n'); at != std::string::npos; at = expected.find('\n', at + 1))
        ++expected_lines;
    check(configuration_total == expected_lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_walk(data, size);

    // The whole input as a command line: every NUL ends an argument.
    std::vector<std::string> words(1, "tvq");
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<const char*> arguments;
    for (const std::string& w : words) {
        arguments.push_back(w.c_str());
        check_count(w);
    }
    const int count = static_cast<int>(arguments.size());
    has_switch(count, arguments.data(), "r");
    has_switch(count, arguments.data(), words.back().c_str());
    return 0;
}
