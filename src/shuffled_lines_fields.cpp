#include "shuffled_lines_fields.h"

#include <bit>
#include <cstring>

#include "shuffle_avx512.h"
#include "walk.h"

// Ten characters for a value below 2^31: the two digits above 10^8 and
// the eight below. The eight are worked out side by side in the bytes of
// one 64-bit word: split into two halves of four digits in its 32-bit
// lanes, each into two of two digits in 16-bit lanes, each into two digits
// in bytes. Every lane's product stays below 2^14, so one multiply works
// on all lanes at once; x * 5243 >> 19 is x / 100 for x < 10^4, and
// x * 103 >> 10 is x / 10 for x < 100. When nothing stands above 10^8,
// the word's leading zeros become spaces in one step: '0' - ' ' off each.
// The AVX-512 kernel (shuffle_avx512.cpp) does the same in each of eight
// 64-bit lanes.

namespace {

// The eight decimal digits of x (below 10^8), one a byte, the first in the
// lowest.
std::uint64_t eight_digits(std::uint32_t x)
{
    const std::uint64_t fours = x / 10000 | std::uint64_t{x % 10000} << 32;
    const std::uint64_t hundreds = (fours * 5243 >> 19) & 0x0000007f0000007fu;
    const std::uint64_t twos = hundreds | (fours - 100 * hundreds) << 16;
    const std::uint64_t tens = (twos * 103 >> 10) & 0x000f000f000f000fu;
    return tens | (twos - 10 * tens) << 8;
}

void put_value(char* field, std::uint32_t value)
{
    static_assert(field_width == 10);
    const std::uint32_t high = value / 100000000;
    const std::uint64_t digits = eight_digits(value % 100000000);
    char top[2] = {' ', ' '};
    std::uint64_t text = digits | 0x3030303030303030u;
    if (high != 0) {
        top[0] = high < 10 ? ' ' : static_cast<char>('0' + high / 10);
        top[1] = static_cast<char>('0' + high % 10);
    } else {
        // value >= 1, so some byte is not 0 and at most seven lead.
        text -= ((std::uint64_t{1} << (std::countr_zero(digits) & ~7)) - 1) & 0x1010101010101010u;
    }
    if constexpr (std::endian::native == std::endian::big)
        text = __builtin_bswap64(text);
    std::memcpy(field, top, 2);
    std::memcpy(field + 2, &text, 8);
}

}  // namespace

void write_fields(const std::uint32_t* value_indices, std::size_t count, char* out, shuffle_kernel kernel)
{
    if (kernel == shuffle_kernel::avx512 && avx512_kernel_runs()) {
        write_fields_avx512(value_indices, count, out);
        return;
    }
    for (std::size_t k = 0; k < count; ++k)
        put_value(out + k * field_stride, value_indices[k] + 1);
}
