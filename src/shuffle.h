// The shuffled order: a bijection of the line numbers 0 .. T-1, made from
// a 64-bit seed, in constant memory, any line's place computable on its
// own, exact for every T below 2^128, and the same on every platform and
// in every later version. How it is made, exactly, and why: doc/shuffle.md.
#pragma once

#include <array>
#include <cstdint>

#include "numbers.h"

// Rounds of the Feistel network (doc/shuffle.md says why this many).
inline constexpr int shuffle_rounds = 6;

// The seed expanded into one key a round.
struct shuffle_key {
    std::array<std::uint64_t, shuffle_rounds> round_keys{};
};

// The round keys of `seed`: the first outputs of splitmix64 started at it.
shuffle_key make_shuffle_key(std::uint64_t seed);

// The narrowest half the network has: on fewer bits its bijections are far
// from uniformly drawn ones (doc/shuffle.md).
inline constexpr unsigned shuffle_least_half_bits = 4;

// Half the width of the network that covers `total` lines: the smallest
// h >= 4 with 4^h >= total; 0 when total <= 1, where the order is the
// identity.
unsigned shuffle_half_bits(wide_count total);

// The round function's two multipliers.
inline constexpr std::uint64_t shuffle_first_multiplier = 0x9e3779b97f4a7c15u;
inline constexpr std::uint64_t shuffle_second_multiplier = 0xd6e8feb86659fd93u;

// The round function: `half` (below 2^half_bits) and the round's key to
// half_bits bits, 1 <= half_bits <= 64. Two multiplies and a shift.
inline std::uint64_t shuffle_round(std::uint64_t round_key, std::uint64_t half, unsigned half_bits)
{
    std::uint64_t z = (half ^ round_key) * shuffle_first_multiplier;
    z ^= z >> 32;
    z *= shuffle_second_multiplier;
    return z >> (64 - half_bits);
}

// One pass of the network over 0 .. 4^half_bits - 1, half_bits <= 32, no
// cycle walking: the high half_bits bits of x are the left half.
inline std::uint64_t shuffle_pass(const shuffle_key& key, std::uint64_t x, unsigned half_bits)
{
    const std::uint64_t mask = (std::uint64_t{1} << half_bits) - 1;
    std::uint64_t left = x >> half_bits;
    std::uint64_t right = x & mask;
    for (std::uint64_t round_key : key.round_keys) {
        const std::uint64_t next = left ^ shuffle_round(round_key, right, half_bits);
        left = right;
        right = next;
    }
    return left << half_bits | right;
}

// π(index): the line of the walk that stands at `index` in the shuffled
// order of `total` lines, 0 <= index < total < 2^128.
wide_count permuted_index(const shuffle_key& key, wide_count total, wide_count index);
