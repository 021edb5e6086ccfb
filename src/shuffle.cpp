#include "shuffle.h"

#include <algorithm>

// The construction of the shuffled order, a six-round Feistel network on
// 2h bits walked back below the number of lines, is stated exactly in
// doc/shuffle.md, with why it is made so; the page is the promise, and
// this file computes it: halves of up to 32 bits within one 64-bit index,
// wider ones within 128 bits.

shuffle_key make_shuffle_key(std::uint64_t seed)
{
    shuffle_key key;
    std::uint64_t state = seed;
    for (std::uint64_t& round_key : key.round_keys) {
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        round_key = z ^ (z >> 31);
    }
    return key;
}

unsigned shuffle_half_bits(wide_count total)
{
    if (total <= 1)
        return 0;
    // 4^h >= total: total - 1 fits in 2h bits; and never fewer than 8.
    unsigned bits = 0;
    for (wide_count rest = total - 1; rest != 0; rest >>= 1)
        ++bits;
    return std::max((bits + 1) / 2, shuffle_least_half_bits);
}

wide_count permuted_index(const shuffle_key& key, wide_count total, wide_count index)
{
    const unsigned half_bits = shuffle_half_bits(total);
    if (half_bits == 0)
        return index;
    if (half_bits <= 32) {
        std::uint64_t x = static_cast<std::uint64_t>(index);
        do
            x = shuffle_pass(key, x, half_bits);
        while (x >= total);
        return x;
    }
    // Halves of up to 64 bits, the index itself in 128.
    const wide_count mask = (wide_count{1} << half_bits) - 1;
    wide_count x = index;
    do {
        std::uint64_t left = static_cast<std::uint64_t>(x >> half_bits);
        std::uint64_t right = static_cast<std::uint64_t>(x & mask);
        for (std::uint64_t round_key : key.round_keys) {
            const std::uint64_t next = left ^ shuffle_round(round_key, right, half_bits);
            left = right;
            right = next;
        }
        x = wide_count{left} << half_bits | right;
    } while (x >= total);
    return x;
}
