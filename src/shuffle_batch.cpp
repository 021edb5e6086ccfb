#include "shuffle_batch.h"

#include <utility>

#include "shuffle_avx512.h"

// How a batch of the shuffled order is made
//
// A shuffled run needs π(i) for every i of a long stretch, and one π(i)
// on its own is a chain of dependent multiplies: six rounds a pass, and
// a pass again while the result falls outside the walk (cycle walking,
// shuffle.cpp). Waiting on one chain at a time leaves most of the
// processor idle, so a batch of indices goes through together:
//
//   every index of the batch through one pass, round by round across the
//   batch; then those whose result fell outside the walk are gathered,
//   without a branch (each is written down, and kept only when it is too
//   large), and go through the next pass, until none is left. Each result
//   is written to its place as it comes, so that the last one written is
//   the one inside the walk.
//
// Indices are carried as their two halves, the network's left and right,
// so that the same code serves walks of every size below 2^128: a pass
// takes the halves of an index to the halves of its image, and an image is
// outside the walk when its left half is above the walk's, or equal with
// the right half at or above it.
//
// The portable kernel looks each round's function up in a table where a
// half has 16 bits or fewer (walks of up to 2^32 lines): 2^h entries of h
// bits a round, made once per run; a round over the batch is then one
// load per index, from a table small enough for the nearest cache. Wider
// halves have the function worked out. The AVX-512 kernel
// (shuffle_avx512.cpp) works every round out, eight indices to an
// instruction, faster than the table; the results are the same numbers.

namespace {

static_assert(shuffle_rounds % 2 == 0, "a pass ends with the halves in the arrays they started in");

// One pass of the network over the halves of `count` indices, round by
// round across them. Each round turns (L, R) into (R, L xor F(R)): the new
// right half is the old left one, changed in place, and the two arrays
// swap names; after an even number of rounds they have their own again.
void pass_portable(const batch_shuffle& order, std::uint64_t* left, std::uint64_t* right, std::size_t count)
{
    const unsigned half_bits = order.half_bits;
    for (int r = 0; r < shuffle_rounds; ++r) {
        if (!order.tables.empty()) {
            const std::uint16_t* round = order.tables.data() + (std::size_t{1} << half_bits) * r;
            for (std::size_t k = 0; k < count; ++k)
                left[k] ^= round[right[k]];
        } else {
            const std::uint64_t round_key = order.key.round_keys[r];
            for (std::size_t k = 0; k < count; ++k)
                left[k] ^= shuffle_round(round_key, right[k], half_bits);
        }
        std::swap(left, right);
    }
}

// The halves of π(first + k), k < count, into out_left[k] and
// out_right[k], by the portable kernel.
void permute_halves_portable(const batch_shuffle& order, wide_count first, std::size_t count,
                             std::uint64_t* out_left, std::uint64_t* out_right)
{
    const unsigned half_bits = order.half_bits;
    const wide_count mask = (wide_count{1} << half_bits) - 1;
    const auto total_left = static_cast<std::uint64_t>(order.total >> half_bits);
    const auto total_right = static_cast<std::uint64_t>(order.total & mask);
    std::uint64_t left[shuffle_batch_lines];
    std::uint64_t right[shuffle_batch_lines];
    std::uint32_t where[shuffle_batch_lines];
    for (std::size_t k = 0; k < count; ++k) {
        const wide_count x = first + k;
        left[k] = static_cast<std::uint64_t>(x >> half_bits);
        right[k] = static_cast<std::uint64_t>(x & mask);
        where[k] = static_cast<std::uint32_t>(k);
    }
    for (std::size_t waiting = count; waiting > 0;) {
        pass_portable(order, left, right, waiting);
        std::size_t still = 0;
        for (std::size_t w = 0; w < waiting; ++w) {
            const std::uint64_t l = left[w];
            const std::uint64_t r = right[w];
            const std::uint32_t at = where[w];
            out_left[at] = l;
            out_right[at] = r;
            left[still] = l;
            right[still] = r;
            where[still] = at;
            still += (l > total_left) | ((l == total_left) & (r >= total_right));
        }
        waiting = still;
    }
}

}  // namespace

bool avx512_kernel_available()
{
    return avx512_kernel_runs();
}

shuffle_kernel best_shuffle_kernel()
{
    static const shuffle_kernel best = avx512_kernel_runs() ? shuffle_kernel::avx512 : shuffle_kernel::portable;
    return best;
}

batch_shuffle make_batch_shuffle(const shuffle_key& key, wide_count total, shuffle_kernel kernel)
{
    batch_shuffle order;
    order.key = key;
    order.total = total;
    order.half_bits = shuffle_half_bits(total);
    order.kernel = kernel == shuffle_kernel::avx512 && avx512_kernel_runs() ? kernel : shuffle_kernel::portable;
    if (order.kernel == shuffle_kernel::portable && order.half_bits > 0 && order.half_bits <= 16) {
        const std::uint64_t size = std::uint64_t{1} << order.half_bits;
        order.tables.resize(static_cast<std::size_t>(size) * shuffle_rounds);
        for (int r = 0; r < shuffle_rounds; ++r)
            for (std::uint64_t half = 0; half < size; ++half)
                order.tables[static_cast<std::size_t>(size * r + half)] =
                    static_cast<std::uint16_t>(shuffle_round(key.round_keys[r], half, order.half_bits));
    }
    return order;
}

namespace {

// The halves of π(first + k), k < count, by the order's kernel.
void permute_halves(const batch_shuffle& order, wide_count first, std::size_t count, std::uint64_t* left,
                    std::uint64_t* right)
{
    if (order.kernel == shuffle_kernel::avx512)
        permute_halves_avx512(order, first, count, left, right);
    else
        permute_halves_portable(order, first, count, left, right);
}

}  // namespace

void permute_batch(const batch_shuffle& order, std::uint64_t first, std::size_t count, std::uint64_t* lines)
{
    if (order.half_bits == 0) {
        for (std::size_t k = 0; k < count; ++k)
            lines[k] = first + k;
        return;
    }
    if (order.kernel == shuffle_kernel::avx512) {
        permute_batch_avx512(order, first, count, lines);
        return;
    }
    std::uint64_t right[shuffle_batch_lines];
    permute_halves_portable(order, first, count, lines, right);
    for (std::size_t k = 0; k < count; ++k)
        lines[k] = lines[k] << order.half_bits | right[k];
}

void permute_wide_batch(const batch_shuffle& order, wide_count first, std::size_t count, wide_count* lines)
{
    if (order.half_bits == 0) {
        for (std::size_t k = 0; k < count; ++k)
            lines[k] = first + k;
        return;
    }
    std::uint64_t left[shuffle_batch_lines];
    std::uint64_t right[shuffle_batch_lines];
    permute_halves(order, first, count, left, right);
    for (std::size_t k = 0; k < count; ++k)
        lines[k] = wide_count{left[k]} << order.half_bits | right[k];
}
