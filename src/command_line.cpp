#include "command_line.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace {

bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The options, as a refusal lists them.
constexpr const char* option_list =
    "they are -r, --part=K/N, --shuffle[=SEED], --sample=M, --cover=T, --no-space-check, --sync, --join, --help and "
    "--version";

// In either case: -SYNC and /Part=2/4 are slips too.
bool starts_with_a_name(std::string_view word)
{
    for (std::string_view name : {"part", "shuffle", "sample", "cover", "sync", "no-space-check", "join", "version", "help"}) {
        const bool same = word.size() >= name.size() && std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        });
        if (same)
            return true;
    }
    return false;
}

// A word meant as an option: after two dashes or more (hyphens, or en and
// em dashes as a word processor types them, in any mix), anything but a
// number; after one, one of tvq's option names in either case, H or ?;
// after an en or em dash, the switch too (—r); and after a slash or a
// backslash, Windows's way, an option name or h. One that is not tvq's is
// a mistake to point out (--synk, -Part=2/4, -H, /sync would otherwise
// leave out what was asked, without a word), though it reads as 0, as a
// count. The switch as it is written (-r, -rx, /R), a negative count, and
// another letter after one hyphen (-x) are none.
bool looks_like_an_option(std::string_view argument)
{
    if (argument.starts_with('/') || argument.starts_with('\\')) {
        const std::string_view word = argument.substr(1);
        return starts_with_a_name(word) || word == "h" || word == "H";
    }
    std::size_t hyphens = 0;
    std::size_t typographic = 0;
    std::string_view word = argument;
    for (bool more = true; more;) {
        more = false;
        if (word.starts_with('-')) {
            word.remove_prefix(1);
            ++hyphens;
            more = true;
        }
        // En and em dash; the hyphen, non-breaking hyphen, figure dash and
        // minus sign of Unicode; the small and fullwidth hyphen-minus.
        for (std::string_view dash :
             {"\u2013", "\u2014", "\u2010", "\u2011", "\u2012", "\u2212", "\ufe63", "\uff0d"}) {
            if (word.starts_with(dash)) {
                word.remove_prefix(dash.size());
                ++typographic;
                more = true;
            }
        }
    }
    if (word.empty() || hyphens + typographic == 0)
        return false;
    if (hyphens + typographic >= 2)
        return !(word[0] >= '0' && word[0] <= '9');
    if (word == "H" || word == "?")
        return true;
    if (!is_letter(word[0]))
        return false;
    if (starts_with_a_name(word))
        return true;
    return typographic == 1 && (word[0] == 'r' || word[0] == 'R');
}

bool is_help_request(std::string_view argument)
{
    return argument == "--help" || argument == "-h" || argument == "/?";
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

command_line refusal(std::string message)
{
    command_line refused;
    refused.what = command_line::action::refuse;
    refused.refusal = std::move(message);
    return refused;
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

namespace {

// tvq --join DIR...: every argument but the options that go with it is a
// folder where a part ran. Anything that looks like an option is refused:
// a folder whose name begins with a hyphen is given as ./-name.
command_line read_join(int argument_count, const char* const* arguments)
{
    command_line line;
    line.what = command_line::action::join;
    bool joining = false;
    for (int i = 0; i < argument_count; ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--join") {
            if (joining)
                return refusal("Only one --join can be given\n");
            joining = true;
        } else if (argument == "--no-space-check") {
            line.space_check = false;
        } else if (argument == "--sync") {
            line.sync_to_disk = true;
        } else if (argument.starts_with('-') || looks_like_an_option(argument)) {
            return refusal("Argument \"" + printable(arguments[i]) +
                           "\" has no place beside --join, which takes the folders where parts ran (a folder "
                           "whose name begins with a hyphen is given as ./" +
                           printable(arguments[i]) + ")\n");
        } else if (argument.empty()) {
            return refusal("An empty argument is no folder: --join takes the folders where parts ran\n");
        } else {
            line.folders.emplace_back(argument);
        }
    }
    if (line.folders.empty())
        return refusal("--join needs the folders where the parts ran\n");
    return line;
}

command_line read_arguments(int argument_count, const char* const* arguments)
{
    // --help and --version, anywhere on the line, are all that is done, and
    // the first of them wins, as in GNU's tools: nothing else on the line
    // is read, so that nothing on it writes the walk or is refused.
    for (int i = 0; i < argument_count; ++i) {
        command_line line;
        if (is_help_request(arguments[i]))
            line.what = command_line::action::help;
        else if (std::string_view(arguments[i]) == "--version")
            line.what = command_line::action::version;
        else
            continue;
        return line;
    }
    for (int i = 0; i < argument_count; ++i)
        if (std::string_view(arguments[i]) == "--join")
            return read_join(argument_count, arguments);

    command_line line;
    line.counts.reserve(static_cast<std::size_t>(argument_count));
    for (int i = 0; i < argument_count; ++i) {
        const std::string_view argument = arguments[i];
        if (argument.starts_with("--part")) {
            // Anything that starts like the option and is not one is a
            // mistake to point out, not a word to drop: the run would
            // otherwise write every line where a part was meant.
            const std::optional<part_choice> part =
                argument.starts_with("--part=") ? read_part(argument.substr(7)) : std::nullopt;
            if (!part)
                return refusal("Argument \"" + printable(arguments[i]) +
                               "\" is not a part: --part=K/N takes whole numbers with 1 <= K <= N <= "
                               "18446744073709551615\n");
            if (line.part)
                return refusal("Only one --part can be given: \"" + printable(arguments[i]) + "\" is a second\n");
            line.part = part;
            continue;
        }
        // --shuffle and --sample, like --part: anything that starts like
        // them and is not one is refused, not read as a count of 0, which
        // would write the whole walk in order where a shuffle was meant.
        if (argument.starts_with("--shuffle")) {
            const bool bare = argument == "--shuffle";
            const std::optional<std::uint64_t> seed =
                argument.starts_with("--shuffle=") ? read_whole_number(argument.substr(10)) : std::nullopt;
            if (!bare && !seed)
                return refusal("Argument \"" + printable(arguments[i]) +
                               "\" is not a seed: --shuffle=SEED takes a whole number from 0 to "
                               "18446744073709551615\n");
            if (line.shuffle)
                return refusal("Only one --shuffle can be given: \"" + printable(arguments[i]) + "\" is a second\n");
            line.shuffle = true;
            line.seed = seed;
            continue;
        }
        if (argument.starts_with("--sample")) {
            const std::optional<std::uint64_t> size =
                argument.starts_with("--sample=") ? read_whole_number(argument.substr(9)) : std::nullopt;
            if (!size || *size == 0)
                return refusal("Argument \"" + printable(arguments[i]) +
                               "\" is not a sample size: --sample=M takes a whole number from 1 to "
                               "18446744073709551615\n");
            if (line.sample)
                return refusal("Only one --sample can be given: \"" + printable(arguments[i]) + "\" is a second\n");
            line.sample = size;
            continue;
        }
        if (argument.starts_with("--cover")) {
            const std::optional<std::uint64_t> strength =
                argument.starts_with("--cover=") ? read_whole_number(argument.substr(8)) : std::nullopt;
            if (!strength || *strength == 0 || *strength > 2147483647)
                return refusal("Argument \"" + printable(arguments[i]) +
                               "\" is not a strength: --cover=T takes a whole number of positions, from 1\n");
            if (line.cover)
                return refusal("Only one --cover can be given: \"" + printable(arguments[i]) + "\" is a second\n");
            line.cover = static_cast<int>(*strength);
            continue;
        }
        if (argument == "--no-space-check") {
            line.space_check = false;
            continue;
        }
        if (argument == "--sync") {
            line.sync_to_disk = true;
            continue;
        }
        if (looks_like_an_option(argument))
            return refusal("Argument \"" + printable(arguments[i]) + "\" is no option of tvq's: " + option_list + "\n");
        const count_reading reading = read_count(arguments[i]);
        if (!reading.in_range)
            return refusal("Count \"" + printable(arguments[i]) +
                           "\" is out of range: counts go from -2147483648 to 2147483647\n");
        if (reading.value != 0)
            line.counts.push_back(reading.value);
    }
    // Parts of one shuffle must share its order: a seed drawn by each part
    // would give each its own, and parts that join to nothing.
    if (line.part && (line.shuffle || line.sample) && !line.seed)
        return refusal("A part of a shuffle or a sample needs its seed: give every part the same --shuffle=SEED\n");
    // A covering set is whole or it covers nothing: a sample of it would
    // leave combinations out. Its strength is a number of positions.
    if (line.cover && line.sample)
        return refusal("--sample has no place beside --cover: a sample of a covering set leaves combinations "
                       "uncovered (--shuffle orders its lines)\n");
    // A part record tells a join how to make the walk's lines or the
    // shuffle's, and a covering set is neither; nor is one worth sharing out.
    if (line.cover && line.part)
        return refusal("--part has no place beside --cover: a covering set is made whole, in one run\n");
    if (line.cover && !line.counts.empty() && static_cast<std::size_t>(*line.cover) > line.counts.size())
        return refusal("--cover=" + std::to_string(*line.cover) + " asks for combinations of " +
                       std::to_string(*line.cover) + " positions, but the counts give " +
                       std::to_string(line.counts.size()) + "\n");
    if (line.counts.empty())
        line.what = command_line::action::no_count;
    return line;
}

}  // namespace

command_line read_command_line(int argument_count, const char* const* arguments)
{
    try {
        return read_arguments(argument_count, arguments);
    } catch (const std::bad_alloc&) {
        command_line short_of_memory;
        short_of_memory.what = command_line::action::no_memory;
        return short_of_memory;
    }
}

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
