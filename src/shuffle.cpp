#include "shuffle.h"

#include <algorithm>

// How the shuffled order is made
//
// A shuffle of T lines must be a bijection π of 0 .. T-1 that takes no
// memory to speak of (T may be 10^28), gives any π(i) at once (a part
// starts at its first line without making the lines before it), is exact
// up to T = 2^128 - 1, and comes out the same on Linux and Windows, with
// any compiler, in every later version: a seed names one order for good.
// So it is integer arithmetic alone, on fixed-width unsigned numbers, with
// no floating point and none of the standard library's distributions,
// whose outputs the standard leaves to each implementation.
//
// A block cipher is such a bijection, and a Feistel network makes one of
// any even width from any round function. The network here works on 2h
// bits, h the smallest number >= 4 with 4^h >= T, so 4^h < 4T once T is
// past 64 (and 4^h is 256 below that; see "Small walks"). An index x
// splits into a left half L (its high h bits) and a right half R (its low
// h bits); each round r turns (L, R) into (R, L xor F(k_r, R)), which can
// be undone whatever F is; after the last round the index is L * 2^h + R.
// That is a bijection of 0 .. 4^h - 1; to make one of 0 .. T - 1 the pass
// is repeated on its own output until the result is below T ("cycle
// walking"). Following the cycle of the bijection through i, a start below
// T comes back below T, so every index below T gets a different one. Since
// 4^h < 4T, fewer than four passes are needed on average.
//
// Small walks. A network only a few bits wide is far from a uniformly
// drawn bijection, however many rounds it has: on four bits (h = 2) every
// round is one of 256 functions of two bits, the network's bijections are
// all even ones, and the orders of five lines come out between 0.7 and 1.5
// times as often as they should, the walk's own order the most often (a
// chi-square over 24,000 seeds: z = 47 with six rounds, still 12 with 24).
// From eight bits on (h >= 4) that structure is lost in the walk down to
// T: the same measure gives z = -1.1 for five lines, 1.1, 0.3, -0.9 and
// -2.5 for two, three, four and six, where the orders of a uniform shuffle
// would give about as much. So h is never below 4. The passes that walk a
// walk of a few lines down from 256 cost nothing to speak of.
//
// The round function takes the half and the round's key:
//
//     z = (R xor k_r) * 0x9e3779b97f4a7c15   (mod 2^64)
//     z = z xor (z >> 32)
//     z = z * 0xd6e8feb86659fd93            (mod 2^64)
//     F = z >> (64 - h)
//
// The high bits of a product depend on every bit of its factors, so the
// top h bits of z depend on all of R and of the key, and the xor-shift
// between the multiplies carries the high bits, where the key's influence
// gathers, back into the low ones before the second. With h <= 64 both
// halves of any index below 2^128 fit in 64 bits: one routine serves
// every T, exactly.
//
// The round keys are the first outputs of splitmix64 started at the seed:
// state += 0x9e3779b97f4a7c15; z = state; z = (z xor z >> 30) *
// 0xbf58476d1ce4e5b9; z = (z xor z >> 27) * 0x94d049bb133111eb; the key is
// z xor z >> 31. Neighbouring seeds then give unrelated keys.
//
// How many rounds. This is no cipher for secrets: it must give an order in
// which no position's values cluster, and in which neighbouring lines are
// not related. Both were measured, for 1 to 8 rounds, with chi-square
// statistics turned into z-scores (the largest over all seeds, shapes and
// statistics is what counts):
//
//   the first 300,000 lines, three seeds, of 16^5, 1000 x 100 x 100,
//   3 x 5 x 7 x 11 x 13, twenty counts of 2, 1024 x 1024 and 5^9: each
//   position's frequencies, the first positions of two lines in a row,
//   and the first and last positions of one line;
//
//   whole orders, ten seeds, of 64^3, eighteen counts of 2, 100 x 30 x 30,
//   7^6 and 4^10: the joint frequencies of the high and low parts of two
//   lines in a row.
//
// Two rounds fail both at once (z in the hundreds: the left half of an
// index comes through nearly unchanged). Three pass the first set (z 3.4)
// but fail the second (z 7.2): indices in a row share their left half,
// and three rounds leave a trace of it. Four to eight pass everything
// (z below 3, what the largest of that many random statistics gives).
// Luby and Rackoff's result points the same way: four rounds are the
// fewest that hide a Feistel network's structure from chosen inputs, and
// indices in a row are such inputs. Six rounds keep two in hand against
// regularities these statistics do not look for; where halves have 16
// bits or fewer the line maker makes each round a table look-up, so the
// margin costs little (shuffled_lines.cpp).
//
// The man page states all of this, so that the order can be made again
// elsewhere from a seed alone.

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
