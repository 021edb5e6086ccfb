// libFuzzer target over the parts of tvq that read outside input: the count
// reader, the command line, the quoting of an argument in a message, the
// switch finder, and a small walk (a slice of it), in order and shuffled,
// checked byte for byte against the straightforward reference.
//
// Input layout: byte 0 picks the walk's options, the next bytes (up to
// five) are counts, and the rest is a NUL-separated command line.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "reference_walk.h"
#include "shuffled_lines.h"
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

// A quoted argument holds no control character and no byte that is not
// UTF-8: only printable ASCII, and well-formed UTF-8 sequences of
// characters past U+009F.
void check_printable(const std::string& argument)
{
    const std::string quoted = printable(argument.c_str());
    for (std::size_t i = 0; i < quoted.size();) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        if (c < 0x80) {
            check(c >= 0x20 && c != 0x7f);
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        check(c >= 0xc2 && c <= 0xf4 && i + length <= quoted.size());
        std::uint32_t code_point = c & (length == 2 ? 0x1fu : length == 3 ? 0x0fu : 0x07u);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(quoted[i + k]);
            check((next & 0xc0) == 0x80);
            code_point = code_point << 6 | (next & 0x3fu);
        }
        const std::uint32_t least = length == 2 ? 0xa0 : length == 3 ? 0x800 : 0x10000;
        check(code_point >= least && code_point <= 0x10ffff && (code_point < 0xd800 || code_point > 0xdfff));
        i += length;
    }
}

void check_walk(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    const std::uint8_t options = data[0];
    const std::size_t n = std::min<std::size_t>(1 + (options & 3), size - 1);
    std::vector<std::int32_t> counts;
    std::int64_t product = 1;
    for (std::size_t i = 0; i < n; ++i) {
        // Mostly 1..40, sometimes a count near a power of ten, rarely negative.
        const std::uint8_t b = data[1 + i];
        std::int32_t count = b < 200 ? 1 + b % 40 : b < 250 ? 95 + (b - 200) % 20 : -1;
        if (count > 0 && product * count > 20000)
            count = 1;
        counts.push_back(count);
        product *= count > 0 ? count : 1;
    }
    const bool reverse = (options & 4) != 0;
    const std::string_view line_end = (options & 8) != 0 ? "\r\n" : "\n";
    static const std::size_t tiles[] = {0, 25, 97, 512, 4096, default_tile_bytes, 64, 1000};
    const std::size_t tile = tiles[(options >> 4) & 7];

    // A slice from line `first` up to line `stop`, picked by the next two
    // bytes, of the lines there are: a first line is one there is.
    const std::string whole = reference_walk(counts, reverse, line_end);
    const std::size_t line_length = counts.size() * 10 + line_end.size();
    const std::size_t total = whole.size() / line_length;
    const std::size_t pick_first = 1 + n < size ? data[1 + n] : 0;
    const std::size_t pick_stop = 2 + n < size ? data[2 + n] : 255;
    const std::size_t first = total * pick_first / 256;
    const std::size_t stop = std::max(first, total * pick_stop / 255);
    const auto place = [&](std::size_t line) {
        walk_place at(counts.size());
        for (std::size_t d = counts.size(); d-- > 0;) {
            at[d] = static_cast<std::uint32_t>(line % static_cast<std::size_t>(counts[d]));
            line /= static_cast<std::size_t>(counts[d]);
        }
        return at;
    };
    walk_slice slice;
    if (total > 0 && first > 0)
        slice.first = place(first);
    if (total > 0 && stop < total)
        slice.stop = place(stop);

    std::string got;
    const std::uint64_t lines = walk_positions(
        counts, reverse, line_end,
        [&](std::string_view chunk) {
            got.append(chunk);
            return true;
        },
        slice, tile);
    check(got == whole.substr(first * line_length, (stop - first) * line_length));
    check(lines == stop - first);

    // The same stretch of the shuffled order, with a seed from the input:
    // line i is the walk's line π(i), each at most once.
    std::uint64_t seed = 0;
    for (std::size_t i = 3 + n; i < size && i < 11 + n; ++i)
        seed = seed << 8 | data[i];
    const shuffle_key key = make_shuffle_key(seed);
    std::string shuffled;
    const std::uint64_t shuffled_count = shuffled_lines(
        counts, reverse, line_end, key, total, first, stop,
        [&](std::string_view chunk) {
            shuffled.append(chunk);
            return true;
        },
        tile);
    check(shuffled_count == stop - first);
    check(shuffled.size() == (stop - first) * line_length);
    std::vector<bool> seen(total);
    for (std::size_t i = first; i < stop; ++i) {
        const auto j = static_cast<std::size_t>(permuted_index(key, total, i));
        check(j < total && !seen[j]);
        seen[j] = true;
        check(shuffled.compare((i - first) * line_length, line_length, whole, j * line_length, line_length) == 0);
    }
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
        check_printable(w);
    }
    const int count = static_cast<int>(arguments.size());
    read_command_line(count - 1, arguments.data() + 1);
    has_switch(count, arguments.data(), "r");
    has_switch(count, arguments.data(), words.back().c_str());
    return 0;
}
