// The portable and the AVX-512 kernels of a shuffled run give the same
// numbers and the same text: the order of a batch, its line numbers split
// into values, and the fields of values. Where the processor has no
// AVX-512, the portable kernel is checked alone and the rest is skipped.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mixed_radix.h"
#include "shuffle_avx512.h"
#include "shuffle_batch.h"
#include "shuffled_lines_fields.h"
#include "walk.h"

namespace {

std::vector<shuffle_kernel> kernels()
{
    std::vector<shuffle_kernel> all = {shuffle_kernel::portable};
    if (avx512_kernel_available())
        all.push_back(shuffle_kernel::avx512);
    return all;
}

const char* name_of(shuffle_kernel kernel)
{
    return kernel == shuffle_kernel::avx512 ? "avx512" : "portable";
}

// Batches of every length a vector can leave a tail of, from the start,
// the middle and the end of orders on both sides of each width the kernels
// treat apart: the narrowest network, tables of 16-bit halves (portable),
// halves past 32 bits (128-bit indices), and the widest.
TEST(ShuffleKernels, BatchesAreThePermutationsNumbers)
{
    const wide_count totals[] = {
        1, 2, 17, 256, 257, 1000003, (wide_count{1} << 32) - 1, wide_count{1} << 32, (wide_count{1} << 32) + 1,
        (wide_count{1} << 64) - 1, wide_count{1} << 64, (wide_count{1} << 100) + 12345, wide_count_max,
    };
    const std::size_t counts[] = {1, 7, 8, 9, 31, 32, 33, 100, shuffle_batch_lines};
    for (shuffle_kernel kernel : kernels()) {
        for (std::uint64_t seed : {std::uint64_t{3}, UINT64_MAX}) {
            const shuffle_key key = make_shuffle_key(seed);
            for (wide_count total : totals) {
                const batch_shuffle order = make_batch_shuffle(key, total, kernel);
                ASSERT_EQ(order.kernel, kernel);
                for (std::size_t count : counts) {
                    if (count > total)
                        continue;
                    for (wide_count first : {wide_count{0}, total / 2 - count / 2, total - count}) {
                        SCOPED_TRACE(::testing::Message() << name_of(kernel) << " seed " << seed << " T "
                                                          << decimal(total) << " from " << decimal(first) << " count "
                                                          << count);
                        std::vector<wide_count> wide(count);
                        permute_wide_batch(order, first, count, wide.data());
                        std::vector<std::uint64_t> narrow(count);
                        if (total <= UINT64_MAX)
                            permute_batch(order, static_cast<std::uint64_t>(first), count, narrow.data());
                        for (std::size_t k = 0; k < count; ++k) {
                            const wide_count expected = permuted_index(key, total, first + k);
                            ASSERT_TRUE(wide[k] == expected) << k;
                            if (total <= UINT64_MAX) {
                                ASSERT_TRUE(narrow[k] == expected) << k;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Every value from 1 to 10^5, each side of every power of ten and of
// every multiple of 10^8, the largest, and a random spread, in runs that
// leave every tail of a vector: the same ten characters as printf's.
TEST(ShuffleKernels, FieldsAreWhatPrintfWrites)
{
    std::vector<std::uint32_t> values;
    for (std::uint32_t v = 1; v <= 100000; ++v)
        values.push_back(v);
    for (std::uint64_t power = 10; power < 2147483647; power *= 10)
        for (std::uint64_t v : {power - 1, power, power + 1})
            values.push_back(static_cast<std::uint32_t>(v));
    for (std::uint64_t m = 100000000; m < 2147483647; m += 100000000)
        for (std::uint64_t v : {m - 1, m, m + 1, m + 99999999})
            if (v <= 2147483647)
                values.push_back(static_cast<std::uint32_t>(v));
    values.push_back(2147483647);
    std::mt19937 random(10);
    for (int i = 0; i < 100000; ++i)
        values.push_back(random() % 2147483647 + 1);
    for (shuffle_kernel kernel : kernels()) {
        for (std::size_t from = 0; from < values.size();) {
            const std::size_t count = std::min<std::size_t>(values.size() - from, 1 + from % 23);
            std::vector<std::uint32_t> indices;
            for (std::size_t k = 0; k < count; ++k)
                indices.push_back(values[from + k] - 1);
            // Room past the last field: what a kernel writes beyond it is
            // looked at too.
            std::string out((count + 1) * field_stride, '#');
            write_fields(indices.data(), count, out.data(), kernel);
            for (std::size_t k = 0; k < count; ++k) {
                char expected[16];
                std::snprintf(expected, sizeof expected, "%10u", values[from + k]);
                ASSERT_EQ(out.substr(k * field_stride, field_width), expected) << name_of(kernel);
            }
            ASSERT_EQ(out.substr(count * field_stride), std::string(field_stride, '#')) << name_of(kernel);
            from += count;
        }
    }
}

// Line numbers below 2^32 split into their values eight at a time: the
// digits of the mixed radix, as quotient_32 finds them, for radixes of
// powers of two, of one, and of the largest count.
TEST(ShuffleKernels, LinesSplitInVectorsAsOneAtATime)
{
    if (!avx512_kernel_available())
        GTEST_SKIP() << "no AVX-512 here";
    const std::vector<std::vector<std::uint32_t>> radixes = {
        {100, 100, 1000}, {2, 2, 2, 2, 2, 2, 2, 2}, {1, 65536, 1, 3}, {2147483647, 2}, {4294967295u}, {7, 11, 13, 17}};
    std::mt19937 random(32);
    for (const auto& divisors : radixes) {
        std::vector<reciprocal> radix;
        for (std::uint32_t d : divisors)
            radix.push_back(reciprocal_of(d));
        for (std::size_t count : {std::size_t{1}, std::size_t{13}, shuffle_batch_lines}) {
            std::vector<std::uint64_t> lines = {0, 1, 4294967295u};
            while (lines.size() < count)
                lines.push_back(random() >> (random() % 32));
            lines.resize(count);
            std::vector<std::uint32_t> values(divisors.size() * count, 0xdeadbeef);
            split_lines_avx512(lines.data(), count, radix, values.data(), count);
            for (std::size_t k = 0; k < count; ++k) {
                auto rest = static_cast<std::uint32_t>(lines[k]);
                for (std::size_t d = 0; d < divisors.size(); ++d) {
                    const std::uint32_t q = quotient_32(rest, radix[d]);
                    ASSERT_EQ(values[d * count + k], rest - q * divisors[d]) << lines[k] << " digit " << d;
                    rest = q;
                }
            }
        }
    }
}

}  // namespace
