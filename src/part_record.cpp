/*
 * Writes the record line a part run puts in its tvq.log and reads it back for a join, refusing any
 * record that is not exactly what a run would write. read_part_log splits a log into lines, parses
 * the one record with read_record, and marks it finished only on that run's own "Part written"
 * line followed by its Total. read_record checks that the record's numbers agree with each other,
 * while recipe_of rebuilds the line recipe from the shape and demands that shape_of writes it back
 * the same. read_log loads a log whole, within a size cap, for these to read.
 */
#include "part_record.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "walk.h"

namespace {

constexpr std::string_view written_head = "Part written: ";

// Sixteen lowercase hex digits, zero-padded, in 17 bytes with the terminator (255 gives
// "00000000000000ff"); read_record accepts this spelling and no other.
std::string hex_of(std::uint64_t value)
{
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return digits;
}

// Splits on single spaces and drops empty fields, so "a  b " gives {"a", "b"}; tabs and other
// whitespace stay inside a field.
std::vector<std::string_view> fields_of(std::string_view text)
{
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view field = text.substr(0, space);
        if (!field.empty())
            fields.push_back(field);
        if (space == std::string_view::npos)
            break;
        text.remove_prefix(space + 1);
    }
    return fields;
}

// A whole number in decimal digits alone, up to 128 bits.
std::optional<wide_count> read_wide(std::string_view digits)
{
    // 2^128 - 1 has 39 digits, so a longer string cannot fit; a 39-digit value above it is caught
    // by the wrap check below.
    if (digits.empty() || digits.size() > 39)
        return std::nullopt;
    wide_count value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const wide_count next = value * 10 + static_cast<unsigned>(c - '0');
        // A sum that wrapped past 128 bits no longer divides back to the value before it.
        if (next / 10 != value)
            return std::nullopt;
        value = next;
    }
    return value;
}

std::optional<std::uint64_t> read_narrow(std::string_view digits)
{
    const std::optional<wide_count> value = read_wide(digits);
    if (!value || *value > UINT64_MAX)
        return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

// The lines of a log, without their line ends (LF, or CR LF from Windows).
std::vector<std::string_view> lines_of(std::string_view log)
{
    std::vector<std::string_view> lines;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        // A trailing LF gives no empty last line, since the loop stops once nothing is left.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        log.remove_prefix(end + 1);
    }
    return lines;
}

// has[] marks part, start, stop, bytes, total and run in that order; "of" and "line-length" are
// not marked, but their absence leaves count or line_length at 0, which the checks below refuse.
std::optional<part_record> read_record(std::string_view line)
{
    part_record record;
    bool has[6] = {};
    std::string shape;
    for (const std::string_view field : fields_of(line)) {
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        std::optional<wide_count> number;
        if (key == "run") {
            // Exactly the spelling hex_of writes, so the conversion below can neither fail nor
            // overflow.
            if (value.size() != 16 || value.find_first_not_of("0123456789abcdef") != std::string_view::npos)
                return std::nullopt;
            std::from_chars(value.data(), value.data() + value.size(), record.run, 16);
            has[5] = true;
            continue;
        }
        if (key == "part" || key == "start" || key == "stop" || key == "bytes") {
            number = read_wide(value);
            if (!number)
                return std::nullopt;
            // A part or bytes value past 64 bits falls through to the final else and refuses the
            // whole record.
            if (key == "part" && *number <= UINT64_MAX)
                record.index = static_cast<std::uint64_t>(*number), has[0] = true;
            else if (key == "start")
                record.start = *number, has[1] = true;
            else if (key == "stop")
                record.stop = *number, has[2] = true;
            else if (key == "bytes" && *number <= UINT64_MAX)
                record.bytes = static_cast<std::uint64_t>(*number), has[3] = true;
            else
                return std::nullopt;
            continue;
        }
        if (key == "of") {
            const std::optional<std::uint64_t> count = read_narrow(value);
            if (!count)
                return std::nullopt;
            record.count = *count;
        } else if (key == "total" && !has[4]) {
            const std::optional<wide_count> total = read_wide(value);
            if (!total)
                return std::nullopt;
            record.total = *total;
            has[4] = true;
        } else if (key == "line-length") {
            const std::optional<std::uint64_t> length = read_narrow(value);
            if (!length)
                return std::nullopt;
            record.line_length = *length;
        }
        // Every field that is neither the part's own nor of, total or line-length is kept in
        // order, space-joined, as the shape; unknown keys land here too, so parts of different
        // kinds compare unequal.
        if (key != "of" && key != "total" && key != "line-length") {
            shape += shape.empty() ? "" : " ";
            shape += field;
        }
    }
    for (bool seen : has)
        if (!seen)
            return std::nullopt;
    record.shape = shape;
    // With part=2 of=4 start=2 stop=4 total=6 line-length=21, bytes must be (4 - 2) * 21 = 42; a
    // product that multiply does not give also refuses.
    if (record.index < 1 || record.index > record.count || record.start > record.stop || record.stop > record.total ||
        record.line_length == 0)
        return std::nullopt;
    // Its bytes are its lines' bytes: a record that says otherwise was not
    // written by a run.
    const std::optional<wide_count> bytes = multiply(record.stop - record.start, record.line_length);
    if (!bytes || *bytes != record.bytes)
        return std::nullopt;
    return record;
}

}  // namespace

// The text two parts of one run must share exactly; an empty shape adds nothing after line-length.
std::string run_fields(const part_record& record)
{
    std::string fields = "total=";
    fields.append(decimal(record.total)).append(" line-length=").append(std::to_string(record.line_length));
    if (!record.shape.empty())
        fields.append(" ").append(record.shape);
    return fields;
}

// Writes the fields in the order of the header's example, although read_record does not require
// any order.
std::string record_line(const part_record& record)
{
    std::string line(part_record_head);
    line.append("part=").append(std::to_string(record.index)).append(" of=").append(std::to_string(record.count));
    line.append(" start=").append(decimal(record.start)).append(" stop=").append(decimal(record.stop));
    line.append(" bytes=").append(std::to_string(record.bytes)).append(" run=").append(hex_of(record.run));
    line.append(" ").append(run_fields(record));
    return line;
}

std::string written_line(const part_record& record)
{
    return std::string(written_head) + "run=" + hex_of(record.run);
}

// Lines before the record are ignored, since no record is known yet; a second record, or one that
// does not read, empties the whole result.
part_log read_part_log(std::string_view log)
{
    part_log found;
    bool recorded = false;
    bool written = false;
    for (const std::string_view line : lines_of(log)) {
        if (line.starts_with(part_record_head)) {
            // Two records: not one run's log.
            if (recorded)
                return {};
            recorded = true;
            found.record = read_record(line.substr(part_record_head.size()));
            if (!found.record)
                return {};
            continue;
        }
        // Only the record's own run counts, so another run sharing the log cannot mark it written.
        if (found.record && line == written_line(*found.record))
            written = true;
        // With start=2 stop=4 the line awaited is "Total 2 configurations", and it counts only
        // after the written line.
        if (written && line == "Total " + decimal(found.record->stop - found.record->start) + " configurations")
            found.finished = true;
    }
    return found;
}

// A field missing on one side compares as empty; equal field lists give a pair of empty strings.
std::pair<std::string, std::string> first_difference(std::string_view a, std::string_view b)
{
    const std::vector<std::string_view> left = fields_of(a);
    const std::vector<std::string_view> right = fields_of(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string_view x = i < left.size() ? left[i] : "";
        const std::string_view y = i < right.size() ? right[i] : "";
        if (x != y)
            return {std::string(x), std::string(y)};
    }
    return {};
}

// Fixed field order; any line end other than "\n" is written as CRLF, and a sample is written only
// together with a seed.
std::string shape_of(const line_recipe& recipe)
{
    // Appended piece by piece: GCC 12 takes "..." + std::string for an
    // overlapping copy (-Wrestrict), wrongly.
    std::string shape = "line-end=";
    shape.append(recipe.line_end == "\n" ? "LF" : "CRLF");
    shape.append(" reverse=").append(recipe.reverse ? "yes" : "no").append(" order=");
    if (!recipe.seed)
        shape.append("walk");
    else
        shape.append("shuffle seed=").append(std::to_string(*recipe.seed));
    if (recipe.seed && recipe.sample)
        shape.append(" sample=").append(std::to_string(*recipe.sample));
    shape.append(" counts=");
    for (std::size_t i = 0; i < recipe.counts.size(); ++i)
        shape.append(i == 0 ? "" : ",").append(std::to_string(recipe.counts[i]));
    return shape;
}

// Parsing is lenient: unknown keys and the "order" field are passed over, and the strictness comes
// from rewriting the recipe with shape_of and comparing it to the record's shape.
std::optional<line_recipe> recipe_of(const part_record& record)
{
    line_recipe recipe;
    for (const std::string_view field : fields_of(record.shape)) {
        const std::size_t equals = field.find('=');
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? "" : field.substr(equals + 1);
        if (key == "line-end") {
            recipe.line_end = value == "CRLF" ? "\r\n" : "\n";
        } else if (key == "reverse") {
            recipe.reverse = value == "yes";
        } else if (key == "seed" || key == "sample") {
            const std::optional<std::uint64_t> number = read_narrow(value);
            if (!number)
                return std::nullopt;
            (key == "seed" ? recipe.seed : recipe.sample) = *number;
        } else if (key == "counts") {
            for (std::string_view rest = value; !rest.empty();) {
                const std::size_t comma = rest.find(',');
                const std::string_view count = rest.substr(0, comma);
                std::int32_t read = 0;
                const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), read);
                if (error != std::errc() || end != count.data() + count.size())
                    return std::nullopt;
                recipe.counts.push_back(read);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }
    // Read back as it would be written, or it was not written by a run:
    // every field there once, in its place, in its own spelling.
    if (recipe.counts.empty() || shape_of(recipe) != record.shape ||
        record.line_length != recipe.counts.size() * field_width + recipe.line_end.size())
        return std::nullopt;
    const std::optional<wide_count> lines = line_total(recipe.counts);
    if (!lines)
        return std::nullopt;
    // A sample smaller than the walk sets the total: counts 3,2 give 6 lines, so sample=4 needs
    // total=4, while sample=10 still needs total=6.
    const wide_count sequence = recipe.sample && *recipe.sample < *lines ? *recipe.sample : *lines;
    if (sequence != record.total)
        return std::nullopt;
    return recipe;
}

// Only a regular file is read: another kind gives EINVAL, and a missing file gives its own error
// or ENOENT.
sys_result read_log(file_system& system, const std::string& path, std::string& text)
{
    const file_facts facts = system.look_at(path);
    if (facts.kind != file_kind::regular)
        return sys_failed(facts.kind != file_kind::missing ? EINVAL : facts.error != 0 ? facts.error : ENOENT);
    owned_file file;
    if (const sys_result opened = system.open_for_reading(path, file); !opened.is_ok())
        return opened;
    text.clear();
    char buffer[65536];
    const auto never = [] { return false; };   // a plain file's read waits for nobody
    // got starts at 1 to enter the loop, and a read that returns 0 bytes ends it.
    for (std::size_t got = 1; got > 0;) {
        if (const sys_result read = retry([&] { return system.read(file.handle, buffer, sizeof buffer, got); }, never);
            !read.is_ok())
            return read;
        // Checked before appending, so text never grows past largest_part_log.
        if (text.size() + got > largest_part_log)
            return sys_failed(EFBIG);
        text.append(buffer, got);
    }
    return {};
}
